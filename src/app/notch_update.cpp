#include "app/notch_update.h"

#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/overlay.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {
namespace {

// The watch's lines are the memory engine's (its loop calls `notch_watch` on every pass), so
// they go under the engine's target, as each engine file names it, not under the shell's.
constexpr std::string_view kEngineTarget = "kovalune_desktop_lib::engine";
constexpr int64_t kWatchGapMs = 20'000;

base::Guarded<int64_t>& last_watch() {
    static base::Guarded<int64_t> at{0};
    return at;
}

}  // namespace

void notch_update(state::App& app, std::string_view kind, std::string_view title,
                  const std::vector<std::string>& lines) {
    if (auto state = app.state(); state && !base::lock(state->settings)->notchEnabled) return;
    app::set_notch_visible(app, true);
    shell::Payload message;
    message["kind"] = kind;
    message["title"] = title;
    message["lines"] = lines;
    message["at"] = base::now_ms();
    (void)app.host().emit("notch-update", message);
}

void notch_watch(state::App& app) {
    notch_watch_at(app, base::now_ms());
}

void notch_watch_at(state::App& app, int64_t now) {
    {
        auto last = base::lock(last_watch());
        if (base::ms_since(*last, now) < kWatchGapMs) return;
        *last = now;
    }
    if (!app.host().has_window("notch")) return;
    KV_INFO(kEngineTarget, "notch-watch: {}", app::window_geometry_text(app.host(), "notch"));
    if (app::unprotected_by_environment()) KV_INFO(kEngineTarget, "windows:\n{}", "");
}

}  // namespace kv::app
