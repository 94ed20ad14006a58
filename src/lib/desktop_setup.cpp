#include "lib/desktop_setup.h"

#include "hotkeys/hotkeys.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/live_app.h"
#include "lib/main_window.h"
#include "lib/notch_placement.h"
#include "lib/notch_watch.h"
#include "lib/overlay.h"
#include "lib/tray.h"

namespace kv::lib {

Status setup_tray_and_shortcuts(App& app, const std::shared_ptr<AppState>& state) {
    shell::Host& host = app.host();
    store::Settings settings = *lock(state->settings);
    KV_TRY(host.create_tray(tray_config(settings), [state, &app](const std::string& id) {
        on_menu_event(state, app, id);
    }));
    *lock(state->pill_item) = shell::MenuItem(host, "notch");
    *lock(state->meeting_item) = shell::MenuItem(host, "meeting");
    hotkeys::register_all(app, settings, shell::MenuItem(host, "recall"),
                          shell::MenuItem(host, "dictate"));
    protect_overlay(app);
    *lock(state->pause_item) = shell::MenuItem(host, "pause");
    return ok();
}

Status start_desktop_threads(App& app, const std::shared_ptr<AppState>& state) {
    set_live_app(&app);
    greet_pill(app);
    bool enabled = lock(state->settings)->notchEnabled;
    set_notch_visible(app, enabled);
    schedule_main_window_check(app);
    // A host without a pointer (the headless one) gives the pointer watch nothing to follow:
    // it would wake forty times a second for nothing.
    if (!app.host().cursor_position()) return ok();
    return spawn_notch_mouse(app);
}

void stop_desktop_threads() {
    stop_notch_mouse();
    set_live_app(nullptr);
}

}  // namespace kv::lib
