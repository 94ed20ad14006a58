// The start-up steps of the tray, the shortcuts, the overlay, the notch and the main window,
// in the order the setup step runs them, and their end when the loop ends.
//
// Main thread, during the setup step (and at the loop's end). The Settings are read once, as
// a copy, for the tray and the shortcuts.
#pragma once

#include <memory>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::app {

// The tray items, menu and icon (fatal when they cannot be made; the host builds the icon
// together with the menu), the items kept in AppState, the global shortcuts, and the overlay's
// protection with its focus handler.
[[nodiscard]] Status setup_tray_and_shortcuts(state::App& app,
                                              const std::shared_ptr<state::AppState>& state);

// After the deep links: the first-run greeting, the notch's visibility, the main window's
// check and the pointer watch (fatal when its thread cannot start).
[[nodiscard]] Status start_desktop_threads(state::App& app,
                                           const std::shared_ptr<state::AppState>& state);

// When the loop has ended: the pointer watch stops and no short thread posts any more.
void stop_desktop_threads();

}  // namespace kv::app
