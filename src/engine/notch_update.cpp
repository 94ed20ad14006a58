#include "engine/notch_update.h"

#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/clock.h"

namespace kv::engine {

void notch_update(lib::App& app, std::string_view kind, std::string_view title,
                  const std::vector<std::string>& lines) {
    if (auto state = app.state(); state && !lib::lock(state->settings)->notchEnabled) return;
    shell::Payload message;
    message["kind"] = kind;
    message["title"] = title;
    message["lines"] = lines;
    message["at"] = lib::now_ms();
    (void)app.host().emit("notch-update", message);
}

}  // namespace kv::engine
