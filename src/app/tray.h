// The tray icon and its menu: recall, capture the screen now, record a meeting, dictate, open
// the main window or the guide, pause capture, turn the pill on or off, quit. The items'
// texts and states, what each does, and the three items whose texts change while the program
// runs ("pause", "meeting" and the check item "notch"; "recall" and "dictate" follow the
// shortcuts, hotkeys/hotkeys.h).
//
// The menu handler runs on the main thread. It takes the Settings and the Store locks one
// after the other, never together, and no lock across a window operation. The pill item's
// last text is a process-wide value of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "shell/host/host.h"
#include "state/fwd.h"
#include "store/settings.h"

namespace kv::app {

// The items in menu order, with their texts and check mark at start.
[[nodiscard]] std::vector<shell::MenuItemSpec> tray_menu_items(const store::Settings& settings);
// Id "main", tooltip "Kovalune", the embedded picture and the menu.
[[nodiscard]] shell::TrayConfig tray_config(const store::Settings& settings);
[[nodiscard]] std::vector<uint8_t> tray_icon_png();

void on_menu_event(const std::shared_ptr<state::AppState>& state, state::App& app,
                   std::string_view item_id);

struct PillItemLook {
    std::string text;
    bool checked = false;
    bool operator==(const PillItemLook&) const = default;
};
// "Turn on pill"; "Show pill" (checked); or "Pill snoozed until HH:MM · Show now" with the
// snooze's end in local time (UTC when the local time cannot be had).
[[nodiscard]] PillItemLook pill_item_look(bool enabled, int64_t hidden_until, int64_t now);
// Recomputes the pill item; an unchanged text leaves the menu alone.
void refresh_pill_menu_item(state::AppState& state);
// The last text given to the pill item (empty at start).
[[nodiscard]] base::Guarded<std::string>& pill_item_cache();

// "Record meeting" / "Stop recording": during a dictation only a hint in the notch; otherwise
// starts a meeting (showing the main window on its meetings page either way) or stops the one
// that records. `on_menu_event` runs it on an unnamed thread of its own.
void meeting_item(const std::shared_ptr<state::AppState>& state, state::App& app);

// "Capture my screen": an unnamed thread that captures now and reports in the notch.
void spawn_capture_summary(state::App& app);
void capture_now_and_report(state::App& app, const std::shared_ptr<state::AppState>& state);

}  // namespace kv::app
