// The pointer watch of the notch: the thread "notch-mouse" tells the front end, with
// "notch-mouse" {inside}, whether the pointer is over the notch window, so that the pill can
// react to the pointer coming and going; and the first-run greeting that lets an idle pill
// show for six seconds, once.
//
// The watch samples four times a second and sends only a change (the first reading always),
// so a pointer that comes and goes between two readings sends nothing. It looks at the pill's
// rectangle in the window (notch_placement.h), which is all of the window that takes the
// pointer. Margins around the pill, in physical pixels: 4 left and right, 6 above, 2 below;
// all bounds inclusive.
//
// The thread only reads the pointer and the window's geometry through the host; it holds no
// lock. It runs until `stop_notch_mouse` (the end of the loop), which waits for it.
#pragma once

#include <optional>

#include "shell/host/host.h"
#include "state/fwd.h"

namespace kv::app {

[[nodiscard]] bool pointer_inside(shell::PhysicalPosition pointer, shell::PhysicalPosition window,
                                  shell::PhysicalSize size);

// One reading of the watch; `last` is the value sent before (none at first).
void notch_mouse_pass(state::App& app, std::optional<bool>& last);

// Starts the thread "notch-mouse". Fails with "spawn notch-mouse" when it cannot start.
[[nodiscard]] Status spawn_notch_mouse(state::App& app);
void stop_notch_mouse();

// The greeting: once per Settings (pillGreeted), the pill may show while idle for 6 s.
void greet_pill(state::App& app);

}  // namespace kv::app
