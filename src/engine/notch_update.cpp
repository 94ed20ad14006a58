#include "engine/notch_update.h"

#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/clock.h"
#include "lib/log.h"
#include "lib/main_window.h"
#include "lib/notch_placement.h"
#include "lib/overlay.h"

namespace kv::engine {
namespace {

constexpr std::string_view kEngineTarget = "kovalune_desktop_lib::engine";
constexpr int64_t kWatchGapMs = 20'000;

lib::Guarded<int64_t>& last_watch() {
    static lib::Guarded<int64_t> at{0};
    return at;
}

}  // namespace

void notch_update(lib::App& app, std::string_view kind, std::string_view title,
                  const std::vector<std::string>& lines) {
    if (auto state = app.state(); state && !lib::lock(state->settings)->notchEnabled) return;
    lib::set_notch_visible(app, true);
    shell::Payload message;
    message["kind"] = kind;
    message["title"] = title;
    message["lines"] = lines;
    message["at"] = lib::now_ms();
    (void)app.host().emit("notch-update", message);
}

void notch_watch(lib::App& app) { notch_watch_at(app, lib::now_ms()); }

void notch_watch_at(lib::App& app, int64_t now) {
    {
        auto last = lib::lock(last_watch());
        if (now - *last < kWatchGapMs) return;
        *last = now;
    }
    if (!app.host().has_window("notch")) return;
    KV_INFO(kEngineTarget, "notch-watch: {}", lib::window_geometry_text(app.host(), "notch"));
    if (lib::unprotected_by_environment()) KV_INFO(kEngineTarget, "windows:\n{}", "");
}

}  // namespace kv::engine
