// A video meeting's window on the test display: a copy of the GTK test window named "zoom"
// showing its participants. The screen watch reads it through the window reading and its
// accessibility tree, the attendees come from its lines, and call detection reminds.
#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "capture/display_support.h"
#include "capture/window_reading.h"
#include "engine/call_watch.h"
#include "engine/meeting_screen.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"
#include "support/temp_dir.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;

// The window in front, read as the program reads it.
std::optional<capture::Observation> read_front(bool read_browser_text, bool want_text) {
    platform::DesktopWindows* desktop = platform::this_thread_desktop();
    if (!desktop) return std::nullopt;
    const std::optional<platform::WindowId> window = desktop->active_window();
    if (!window) return std::nullopt;
    return capture::windows::probe_foreground(*desktop, platform::system_accessibility(), *window,
                                              read_browser_text, want_text);
}

TEST(DisplayMeetingWindow, TheWatchKeepsItsParticipantsAndCallDetectionReminds) {
    KV_NEEDS_TEST_DISPLAY();
    testing::TempDir programs;
    const fs::path zoom = programs / "zoom";
    fs::copy_file(testing::tool_path("kv_gtk_window"), zoom);
    testing::XClient window(zoom.string(),
                            {"Zoom Meeting", "Participants (2)", "Anna Berg (Host)", "Bo Li"});
    window.activate();

    testing::CommandCaller caller;
    state::AppState& state = caller.manage_state();
    (void)attendees_from_screen();
    base::lock(*state.recording)->recording = true;
    ASSERT_TRUE(meeting_screen_watch(state, read_front, 10'000'000));
    const ScreenAttendees seen = attendees_from_screen();
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Anna Berg", "Bo Li"})) << seen.text;
    EXPECT_TRUE(seen.text.starts_with("Zoom Meeting\n")) << seen.text;

    base::lock(*state.recording)->recording = false;
    reset_call_watch();
    call_watch(caller.app(), state, read_front, 10'000'000);
    std::vector<std::string> titles;
    for (auto& p : caller.emitted("notch-update")) titles.push_back(p["title"]);
    EXPECT_EQ(titles, std::vector<std::string>{"In a call?"});
}

}  // namespace
}  // namespace kv::engine
