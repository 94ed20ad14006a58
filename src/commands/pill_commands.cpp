#include "commands/pill_commands.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "base/clock.h"
#include "base/log.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings_store.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

void change_and_save(state::AppState& state, const std::function<void(store::Settings&)>& change) {
    (void)store::change_settings(state.settings, state.store, [&](store::Settings& s) {
        change(s);
        return ok();
    });
}

}  // namespace

void apply_show_pill(store::Settings& settings) {
    settings.notchEnabled = true;
    settings.notchHiddenUntil = 0;
    settings.notchHiddenMeeting = 0;
    if (settings.notchPosition == "menubar") {
        settings.notchPosition = "top-center";
        settings.notchPositionChosen = true;
    }
}

void apply_dismiss_pill(store::Settings& settings, std::string_view kind,
                        std::optional<int64_t> meeting_id, std::optional<int64_t> until,
                        int64_t now) {
    if (kind == "30") {
        settings.notchHiddenUntil = now + kHalfHourMs;
    } else if (kind == "60") {
        settings.notchHiddenUntil = now + kHourMs;
    } else if (kind == "tomorrow") {
        settings.notchHiddenUntil = std::max(now, until.value_or(0));
    } else if (kind == "meeting") {
        settings.notchHiddenMeeting = meeting_id.value_or(0) > 0 ? *meeting_id : 0;
    } else if (kind == "always") {
        settings.notchEnabled = false;
    }
}

void show_pill(state::App& app, state::AppState& state) {
    change_and_save(state, apply_show_pill);
    app.windows().refresh_pill_menu_item(state);
    app.windows().set_notch_visible(true);
    KV_INFO(kLog, "pill: shown again");
}

void dismiss_pill(state::App& app, state::AppState& state, std::string kind,
                  std::optional<int64_t> meeting_id, std::optional<int64_t> until) {
    const int64_t now = base::now_ms();
    change_and_save(
        state, [&](store::Settings& s) { apply_dismiss_pill(s, kind, meeting_id, until, now); });
    app.windows().refresh_pill_menu_item(state);
    app.windows().set_notch_visible(false);
    KV_INFO(kLog, "pill: hidden ({}), capture unchanged", kind);
}

void notch_hide(state::App& app) {
    app.windows().set_notch_visible(false);
}

void notch_show(state::App& app) {
    app.windows().set_notch_visible(true);
}

void notch_drag(state::App& app, double dx, double dy) {
    app.windows().drag_notch(dx, dy);
}

std::string notch_snap(state::App& app) {
    return app.windows().snap_notch();
}

std::string notch_reset(state::App& app) {
    return app.windows().reset_notch();
}

void notch_resize(state::App& app, double width, double height) {
    app.windows().notch_resize(width, height);
}

void preview_pill(state::App& app) {
    static std::atomic<uint64_t> calls{0};
    const std::string scene(kPreviewScenes[calls.fetch_add(1) % kPreviewScenes.size()]);
    state::Windows& windows = app.windows();
    windows.set_pill_preview_scene(scene);
    windows.show_notch();
    windows.set_notch_visible(true);
    if (app.host().has_window("notch"))
        (void)app.host().emit_to("notch", "pill-preview",
                                 shell::Payload{{"scene", scene}, {"placement", ""}});
    KV_INFO(kLog, "pill preview: {}", scene);
}

void set_pill_wanted(state::App& app, bool wanted) {
    app.windows().set_pill_wanted(wanted);
    app.windows().set_notch_visible(true);
}

}  // namespace kv::commands
