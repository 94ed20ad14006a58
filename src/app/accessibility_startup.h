// Start-up's step for the desktop's accessibility switch: with capture consent given, the
// switch is turned on when it is off (capture/accessibility_switch.h), so that the programs
// started from now on expose their text; those started before are named in the capture
// status. A switch that does not answer is logged and start-up goes on. Runs once, on the main
// thread, before the capture threads start; it takes the Settings lock, then the CaptureStatus
// lock, one after the other.
#pragma once

#include "platform/accessibility_switch.h"
#include "state/fwd.h"

namespace kv::app {

void turn_on_accessibility_for_capture(state::AppState& state,
                                       platform::AccessibilitySwitch& accessibility =
                                           platform::system_accessibility_switch());

}  // namespace kv::app
