// Capture now and screen recording on a real X display (Xvfb with openbox,
// tests/run_with_display.sh), with our own X clients in front, AT-SPI for their text, and
// ffmpeg for the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bridge/command_caller.h"
#include "capture/display_support.h"
#include "capture/window_reading.h"
#include "commands/capture_now.h"
#include "platform/accessibility.h"
#include "support/log_capture.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandCaller;
using testing::XClient;

constexpr const char* kSecretLine = "Card 4111 1111 1111 1111 for ada@example.com";

std::string text_of(state::AppState& state, const std::string& sql) {
    auto value = base::lock(state.store)->db().query_text(sql);
    return value && *value ? **value : "(none)";
}

// Waits until the toolkit has registered the window's text with the accessibility bus.
bool text_readable(const std::string& needle) {
    return testing::eventually(
        [&] {
            platform::DesktopWindows* desktop = platform::this_thread_desktop();
            if (!desktop) return false;
            auto seen = capture::windows::top_other_window(
                *desktop, platform::system_accessibility(), true, true);
            return seen && seen->text && seen->text->find(needle) != std::string::npos;
        },
        20s);
}

TEST(DisplayCaptureNow, ARealWindowIsCapturedWithItsSecretsCleaned) {
    KV_NEEDS_TEST_DISPLAY();
    XClient client("kv_gtk_window", {"Planning", kSecretLine});
    client.activate();
    ASSERT_TRUE(text_readable("4111"));
    CommandCaller program;
    state::AppState& state = program.manage_state();
    testing::LogCapture log;
    EXPECT_EQ(program.call("capture_now", json::object(), 10s), "ok: \"Planning\"");
    // The log says what was captured by the program's name; the title stays out of it.
    EXPECT_EQ(log.matching("capture: asked for 1 · kv_gtk_window").size(), 1u);
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("Planning"), std::string::npos) << line;
    const std::string snapshot = text_of(state, "SELECT text FROM snapshots");
    EXPECT_EQ(snapshot.rfind("Captured on request from kv_gtk_window · "
                             "Planning\nhttp://127.0.0.1:8080/plans/q3\nQuarterly planning notes\n",
                             0),
              0u)
        << snapshot;
    EXPECT_NE(snapshot.find("Card [redacted card] for [email]"), std::string::npos) << snapshot;
    EXPECT_EQ(snapshot.find("4111"), std::string::npos);
    EXPECT_EQ(snapshot.find("hunter2"), std::string::npos);
    EXPECT_EQ(text_of(state, "SELECT memory_status FROM activities"), "urgent");
}

TEST(DisplayCaptureNow, APasswordManagerInFrontIsRefused) {
    KV_NEEDS_TEST_DISPLAY();
    testing::TempDir bin;
    const fs::path keepass = bin / "KeePassXC";
    fs::copy_file(testing::tool_path("kv_x11_window"), keepass);
    XClient client(keepass.string(), {"Passwords - KeePassXC", "keepassxc", "KeePassXC"});
    client.activate();
    CommandCaller program;
    state::AppState& state = program.manage_state();
    EXPECT_EQ(program.call("capture_now", json::object(), 10s),
              "error: " + std::string(kNeverCaptured));
    EXPECT_EQ(text_of(state, "SELECT COUNT(*) FROM activities"), "0");
}

TEST(DisplayCaptureNow, OnlyOurOwnWindowsIsNothingToCapture) {
    KV_NEEDS_TEST_DISPLAY();
    XClient own("kv_x11_window",
                {"Kovalune", "kovalune", "Kovalune", "--pid=" + std::to_string(::getpid())});
    own.activate();
    CommandCaller program;
    state::AppState& state = program.manage_state();
    EXPECT_EQ(program.call("capture_now", json::object(), 10s),
              "error: Nothing in front to capture.");
    EXPECT_EQ(text_of(state, "SELECT COUNT(*) FROM activities"), "0");
}

TEST(DisplayRecordScreen, OneSecondAskedIsThreeSecondsRecordedInTheWalksFolder) {
    KV_NEEDS_TEST_DISPLAY();
    CommandCaller program;
    program.manage_state();
    const std::string answer =
        program.call("record_screen", {{"seconds", 1}, {"name", "../walk/one"}}, 60s);
    ASSERT_EQ(answer,
              "ok: \"" + (program.data_dir() / "walks" / "---walk-one.mov").string() + "\"");
    const std::string duration =
        testing::run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                           "csv=p=0", (program.data_dir() / "walks" / "---walk-one.mov").string()});
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), 3.0, 0.5) << duration;
}

}  // namespace
}  // namespace kv::commands
