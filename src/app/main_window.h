// The main window (label "main"): bringing it back (shown, its page reloaded when the front
// end has not mounted, restored from the taskbar and focused, then the position check), and
// the short geometry text of any window that the shell's log lines use.
//
// Every step may fail without stopping the next. Any thread; the host hands the window
// operations to its own thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/host/host.h"
#include "state/fwd.h"
#include "state/window_geometry.h"

namespace kv::app {

// Reloads the page when the element with id "root" is missing or has no children.
inline constexpr std::string_view kReloadIfEmptyScript =
    "(function(){var r=document.getElementById('root');if(!r||r.childElementCount===0)"
    "{location.reload()}})()";

// Does nothing when there is no window "main".
void show_main_window(state::App& app);

using state::window_geometry_text;  // state/window_geometry.h

// After every show and once at start: unless the settings row main_window_user_moved holds
// "1", a short thread waits 500 ms and, when no newer check was asked for meanwhile, hands the
// main thread a look at the row again. Nothing places the main window from it yet; the check
// is where a placement of its own would start.
void schedule_main_window_check(state::App& app);

}  // namespace kv::app
