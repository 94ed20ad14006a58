// Turning on the desktop's accessibility for capture, over a switch in memory: once when it is
// off, never when it is on, the status telling the user to restart what ran before.
#include <gtest/gtest.h>

#include "capture/accessibility_on.h"
#include "support/log_capture.h"

namespace kv::capture {
namespace {

TEST(CaptureAccessibility, TheSwitchIsTurnedOnOnlyWhenItIsOff) {
    testing::LogCapture log;
    platform::ScriptedSwitch off;
    base::Guarded<CaptureStatus> status;
    EXPECT_FALSE(accessibility_permission(off));
    EXPECT_EQ(turn_on_accessibility(off, status), true);
    EXPECT_TRUE(off.on);
    EXPECT_TRUE(accessibility_permission(off));
    EXPECT_EQ(base::lock(status)->detail, std::string(kRestartProgramsDetail));
    EXPECT_EQ(base::lock(status)->detail, std::optional<std::string>(kRestartProgramsDetail));
    // Once a process: a test run before this one in the same process may have said it.
    const auto told = log.matching(std::string(kTurnedOnAccessibility)).size();
    EXPECT_LE(told, 1u);

    // Turned off again behind the program's back: on again, and the log has said it already.
    off.on = false;
    EXPECT_EQ(turn_on_accessibility(off, status), true);
    EXPECT_EQ(off.turned_on, 2);
    EXPECT_EQ(log.matching(std::string(kTurnedOnAccessibility)).size(), told);

    platform::ScriptedSwitch on;
    on.on = true;
    base::Guarded<CaptureStatus> untouched;
    EXPECT_EQ(turn_on_accessibility(on, untouched), false);
    EXPECT_EQ(on.turned_on, 0);
    EXPECT_FALSE(base::lock(untouched)->detail);
}

TEST(CaptureAccessibility, ASwitchThatDoesNotAnswer) {
    platform::ScriptedSwitch broken;
    broken.failure = "no session bus: Cannot autolaunch D-Bus without X11 $DISPLAY";
    base::Guarded<CaptureStatus> status;
    EXPECT_EQ(turn_on_accessibility(broken, status).error(), *broken.failure);
    EXPECT_FALSE(base::lock(status)->detail);
    EXPECT_FALSE(accessibility_permission(broken));
}

}  // namespace
}  // namespace kv::capture
