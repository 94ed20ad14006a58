// Capture's use of the desktop's accessibility switch (platform/accessibility_switch.h): turning
// it on when the user lets the program read windows (start-up, with capture consent given, and
// the request_accessibility command), and reading it as the accessibility permission that the
// permissions report gives on Linux. Nothing here turns the switch off.
//
// Any thread; `turn_on_accessibility` takes the CaptureStatus lock briefly, with no other lock
// held, after the switch has answered.
#pragma once

#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "capture/capture_status.h"
#include "platform/accessibility_switch.h"

namespace kv::capture {

inline constexpr std::string_view kTurnedOnAccessibility =
    "capture: turned on the desktop's accessibility so that programs expose their text";
// The capture status detail once the switch was turned on by this program.
inline constexpr std::string_view kRestartProgramsDetail =
    "The desktop's accessibility was off until Kovalune turned it on: programs started before "
    "that, browsers among them, must be restarted to be read.";

// Turns the switch on when it is off. Then, and only then, the status gets the detail above
// and the log says so (once a process); true. False when it was on already; the switch's
// failure when it cannot be read or set.
[[nodiscard]] Result<bool> turn_on_accessibility(platform::AccessibilitySwitch& accessibility,
                                                 base::Guarded<CaptureStatus>& status);

// The accessibility permission as the permissions report gives it: the switch is on. A switch
// that does not answer counts as off.
[[nodiscard]] bool accessibility_permission(platform::AccessibilitySwitch& accessibility);

}  // namespace kv::capture
