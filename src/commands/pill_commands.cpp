#include "commands/pill_commands.h"

#include <algorithm>
#include <functional>

#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/clock.h"
#include "lib/log.h"
#include "lib/notch_placement.h"
#include "lib/tray.h"
#include "store/settings_store.h"

namespace kv::commands {
namespace {

constexpr std::string_view kTarget = "kovalune_desktop_lib::commands";

void change_and_save(lib::AppState& state, const std::function<void(store::Settings&)>& change) {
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

void show_pill(lib::App& app, lib::AppState& state) {
    change_and_save(state, apply_show_pill);
    lib::refresh_pill_menu_item(state);
    lib::set_notch_visible(app, true);
    KV_INFO(kTarget, "pill: shown again");
}

void dismiss_pill(lib::App& app, lib::AppState& state, std::string kind,
                  std::optional<int64_t> meeting_id, std::optional<int64_t> until) {
    const int64_t now = lib::now_ms();
    change_and_save(state, [&](store::Settings& s) {
        apply_dismiss_pill(s, kind, meeting_id, until, now);
    });
    lib::refresh_pill_menu_item(state);
    lib::set_notch_visible(app, false);
    KV_INFO(kTarget, "pill: hidden ({}), capture unchanged", kind);
}

void notch_hide(lib::App& app) { lib::set_notch_visible(app, false); }

void notch_show(lib::App& app) { lib::set_notch_visible(app, true); }

}  // namespace kv::commands
