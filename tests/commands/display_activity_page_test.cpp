// The capture, status and activity commands called by the real web view's page on an X display
// (tests/run_with_display.sh), as the front end calls them. Only the program's own windows are
// on this display, so capture now takes the capture thread's last reading.
#include <gtest/gtest.h>

#include "support/desktop_fixture.h"

namespace kv::commands {
namespace {

using nlohmann::json;

using DisplayActivityPage = testing::DispatchingDesktopFixture;

TEST_F(DisplayActivityPage, ThePageCapturesListsAndReadsTheStatus) {
    capture::Observation seen;
    seen.app_name = "Editor";
    seen.window_title = "Planning";
    seen.text = "Quarterly planning notes";
    *base::lock(state->observation) = seen;
    json answer =
        page("main",
             "var label = await kovalune.invoke('capture_now');"
             "var listed = await kovalune.invoke('list_activities', {limit: 5});"
             "var status = await kovalune.invoke('get_status', {todayStart: 0});"
             "return {label: label, titles: listed.map(function (a) { return a.windowTitle; }),"
             "        activities: status.stats.activities, snapshots: status.stats.snapshots};");
    EXPECT_EQ(answer["label"], "Planning");
    EXPECT_EQ(answer["titles"], json::array({"Planning"}));
    EXPECT_EQ(answer["activities"], 1);
    EXPECT_EQ(answer["snapshots"], 1);
}

}  // namespace
}  // namespace kv::commands
