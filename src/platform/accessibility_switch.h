// The desktop's accessibility switch: whether programs expose their accessible tree at all.
// GTK, Qt, Firefox and Chromium look at it as they start and load their bridge to the
// accessibility bus only when it is on, so a program started while it was off stays unreadable
// until it is started again. It is off on a fresh desktop.
//
// On Linux it is the property `IsEnabled` of `org.a11y.Status` at /org/a11y/bus of the session
// bus's `org.a11y.Bus` (the accessibility bus launcher, started on demand), which keeps it with
// the setting org.gnome.desktop.interface toolkit-accessibility where GSettings has it
// (platform/linux/atspi_switch.cpp). Each call is one short method call with a time-out of its
// own; any thread. `ScriptedSwitch` stands in for it in tests.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace kv::platform {

class AccessibilitySwitch {
  public:
    virtual ~AccessibilitySwitch() = default;
    // Whether it is on; the failure when no session bus or launcher answers.
    [[nodiscard]] virtual Result<bool> is_on() = 0;
    // Turns it on for the whole desktop session; nothing here ever turns it off.
    [[nodiscard]] virtual Status turn_on() = 0;
};

// The session's switch.
[[nodiscard]] AccessibilitySwitch& system_accessibility_switch();

// Test double: a switch in memory, or one that fails with `failure`.
class ScriptedSwitch final : public AccessibilitySwitch {
  public:
    Result<bool> is_on() override;
    Status turn_on() override;

    bool on = false;
    std::optional<std::string> failure;
    int turned_on = 0;  // how often turn_on changed it
};

}  // namespace kv::platform
