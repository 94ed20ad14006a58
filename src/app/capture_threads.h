// Start-up's part in capture: finds the helper programs, then starts the threads "capture"
// and "clipboard" over the shared application state. Runs once, on the main thread, at the
// end of the setup step.
//
// Each thread holds the state only weakly, behind a thread gate (base/thread_gate.h): a state
// that goes away ends them at their next wake-up, and once the loop has ended
// (`close_thread_gates`) no new cycle starts and the one under way is waited for.
#pragma once

#include <memory>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::app {

// Puts capture's functions into the shell's service slots (state/shell_services.h): capture
// now for the tray, and the reading of the window in front that the overlay keeps as the
// screen context. Runs once, before the tray is built.
void install_capture_services();

// Whether this computer holds a seat in an organisation (the cached membership record, read
// from the keyring on first use): capture waits for the user's consent while it does. Any
// thread; no lock held across the keyring call.
[[nodiscard]] bool holds_org_seat();

// Fails with "spawn capture thread" or "spawn clipboard" when a thread cannot start. The
// capture loop asks `holds_org_seat` once a cycle.
[[nodiscard]] Status start_capture(state::App& app, const std::shared_ptr<state::AppState>& state);

}  // namespace kv::app
