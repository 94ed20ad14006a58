#include "app/desktop_setup.h"

#include "app/live_app.h"
#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/notch_watch.h"
#include "app/overlay.h"
#include "app/tray.h"
#include "hotkeys/hotkeys.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {

Status setup_tray_and_shortcuts(state::App& app, const std::shared_ptr<state::AppState>& state) {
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

Status start_desktop_threads(state::App& app, const std::shared_ptr<state::AppState>& state) {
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

}  // namespace kv::app
