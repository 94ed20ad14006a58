// The application's window behaviours behind `state::Windows`: each request is passed to the
// overlay, main-window, notch-placement, pill-moving and tray code of this layer. Start-up
// installs one on the application handle with `install_windows`.
// Any thread, as the behaviours it passes to.
#pragma once

#include "state/app_handle.h"

namespace kv::app {

// Installs the application's window behaviours on `app` (which must outlive them).
void install_windows(state::App& app);

}  // namespace kv::app
