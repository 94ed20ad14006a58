// Ctrl+V through XTest into a real GTK entry on the test display, also while a modifier key of
// the shortcut is still held down.
#include <gtest/gtest.h>

#include <thread>

#include "capture/display_support.h"
#include "platform/paste_keys.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Status) would change the names of the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

TEST(DisplayPaste, CtrlVReachesTheFocusedEntryOnceTheShortcutsKeysAreUp) {
    testing::TempDir dir;
    const auto text_file = dir / "entry.txt";
    testing::XClient window("kv_gtk_entry", {text_file.string(), "pasted words"});
    window.activate();

    // The shortcut's Shift is still down when the paste begins; it goes up a little later.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XSync(display, False);
    });
    const Status pressed = open_paste_keys()->press_paste();
    release.join();
    XCloseDisplay(display);
    ASSERT_TRUE(pressed) << pressed.error();
    EXPECT_TRUE(
        testing::eventually([&] { return testing::read_text(text_file) == "pasted words"; }, 10s))
        << testing::read_text(text_file);
}

}  // namespace
}  // namespace kv::platform
