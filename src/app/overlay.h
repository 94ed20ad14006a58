// The recall overlay (window "overlay"): shown over whatever the user works in, hidden again
// when it loses focus. Showing first reads the window in front into the shared ScreenContext,
// so that a question about the screen is about what the user looked at before the overlay
// covered it; then the overlay is kept out of captures, raised above all, centred, shown and
// focused, and "overlay-shown" tells the front end.
//
// Keeping a window out of screen captures has no X11 counterpart: the wish is passed to the
// host, which records it and says once that it cannot be kept.
//
// Any thread; the window operations go through the host. The Settings lock is held only to
// copy them and the screen-context lock only to replace it; the window in front is read with
// no lock held.
#pragma once

#include <optional>
#include <string>

#include "shell/host/host.h"
#include "state/fwd.h"
#include "state/windows.h"

namespace kv::app {

using state::OverlayRequest;

void set_overlay_visible(state::App& app, OverlayRequest request);

// `KOVALUNE_UNPROTECTED` set to valid text (the empty text too): the windows stay capturable.
[[nodiscard]] bool unprotected_by_environment();
// Whether the notch should be kept out of screen captures: never with the variable set, else
// as the Settings' pillHideInShares says (no when the state is not registered yet).
[[nodiscard]] bool capture_protection_wanted(state::App& app);
// "overlay" when the application has that window.
[[nodiscard]] std::optional<std::string> overlay_window(state::App& app);

// Start-up: protects the overlay from screen capture unless the variable says not to.
void protect_overlay(state::App& app);
// The overlay's focus handler: losing focus hides it. The window-event handler passes every
// event here; window events reach it only once the loop runs, after start-up.
void hide_overlay_on_blur(state::App& app, const shell::WindowEvent& event);

}  // namespace kv::app
