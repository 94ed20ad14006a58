// Start-up's step for the desktop's accessibility switch: with capture consent given, the
// switch is turned on when it is off (capture/accessibility_on.h), so that the programs
// started from now on expose their text; those started before are named in the capture
// status. A computer that holds an organisation's seat without the user's consent
// (`orgConsentAt` 0) leaves the switch as it is, as capture reads nothing then. A switch that
// does not answer is logged and start-up goes on. Runs on the main thread before the capture
// threads start, and again on a command's task whenever the user consents to the organisation's
// capture terms while the program runs (a seated computer's switch waited for that); it takes
// the Settings lock, then the CaptureStatus lock, one after the other, and asks the membership
// with neither held.
#pragma once

#include <functional>

#include "platform/accessibility_switch.h"
#include "state/fwd.h"

namespace kv::app {

// `org_member` answers whether this computer holds a seat in an organisation (the start-up
// passes holds_org_seat, app/capture_threads.h).
void turn_on_accessibility_for_capture(state::AppState& state,
                                       platform::AccessibilitySwitch& accessibility,
                                       const std::function<bool()>& org_member);

// Installs the step above, with `accessibility` (which must outlive the process's commands), as
// what a consent given while the program runs does (state/shell_services.h).
void install_consent_accessibility(platform::AccessibilitySwitch& accessibility);

}  // namespace kv::app
