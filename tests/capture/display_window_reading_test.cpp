// Window reading on a real X display: the window manager's active window, the properties
// our own X clients set, /proc for the program, AT-SPI for a GTK window's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include "capture/display_support.h"
#include "capture/window_reading.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"

namespace kv::capture::windows {
namespace {

using testing::XClient;

platform::DesktopWindows& desktop() {
    platform::DesktopWindows* d = platform::this_thread_desktop();
    EXPECT_NE(d, nullptr) << "no connection to the test display";
    return *d;
}

TEST(DisplayCaptureWindows, TheActiveWindowIsReadFromItsPropertiesAndProc) {
    KV_NEEDS_TEST_DISPLAY();
    XClient client("kv_x11_window", {"Quarterly report — draft", "kvwin", "KvWin"});
    client.activate();
    auto& d = desktop();
    ASSERT_EQ(d.active_window(), client.window());
    auto seen = probe_foreground(d, platform::system_accessibility(), client.window(), true, false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->app_name, "KvWin") << "no desktop entry names it: its WM_CLASS does";
    EXPECT_EQ(seen->app_path, testing::tool_path("kv_x11_window").string());
    EXPECT_EQ(seen->app_id, "kv_x11_window");
    EXPECT_EQ(seen->window_title, "Quarterly report — draft");
    EXPECT_FALSE(seen->url);
    EXPECT_FALSE(seen->text);

    client.retitle("Quarterly report — final");
    seen = probe_foreground(d, platform::system_accessibility(), client.window(), true, false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_title, "Quarterly report — final");
}

TEST(DisplayCaptureWindows, AClassNamedLikeTheFileGivesTheFileStem) {
    KV_NEEDS_TEST_DISPLAY();
    XClient client("kv_x11_window", {"Notes", "kv_x11_window", "KV_X11_Window"});
    client.activate();
    auto seen =
        probe_foreground(desktop(), platform::system_accessibility(), client.window(), true, false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->app_name, "kv_x11_window");
}

TEST(DisplayCaptureWindows, AWindowWithoutAProcessIsAWindow) {
    KV_NEEDS_TEST_DISPLAY();
    XClient client("kv_x11_window", {"Old style", "old", "Old", "--no-pid", "--latin1-only"});
    client.activate();
    auto seen =
        probe_foreground(desktop(), platform::system_accessibility(), client.window(), true, true);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->app_name, "Window");
    EXPECT_FALSE(seen->app_path);
    EXPECT_FALSE(seen->app_id);
    EXPECT_EQ(seen->window_title, "Old style") << "WM_NAME when there is no _NET_WM_NAME";
}

TEST(DisplayCaptureAccessibility, AGtkWindowsTextIsReadButNeverItsPasswordField) {
    KV_NEEDS_TEST_DISPLAY();
    XClient client("kv_gtk_window", {"Planning"});
    client.activate();
    auto& d = desktop();
    std::optional<Observation> seen;
    // The toolkit registers with the accessibility bus a moment after its window shows.
    ASSERT_TRUE(testing::eventually(
        [&] {
            seen =
                probe_foreground(d, platform::system_accessibility(), client.window(), true, true);
            return seen && seen->text && seen->text->find("Quarterly") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << (seen && seen->text ? *seen->text : "(no text)");
    EXPECT_EQ(seen->window_title, "Planning");
    EXPECT_NE(seen->text->find("Budget review with the design team on Thursday"),
              std::string::npos);
    EXPECT_EQ(seen->text->find("Save the plan"), std::string::npos) << "buttons are not gathered";
    EXPECT_EQ(seen->url, "http://127.0.0.1:8080/plans/q3");
    EXPECT_EQ(seen->text->find("hunter2"), std::string::npos) << *seen->text;

    // Within the walk's budget: a second reading, now that the program is known.
    auto start = std::chrono::steady_clock::now();
    seen = probe_foreground(d, platform::system_accessibility(), client.window(), true, true);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(seen && seen->text);
    EXPECT_LT(took, WalkLimits{}.budget + std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace kv::capture::windows
