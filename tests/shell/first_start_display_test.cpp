// What a new user meets on the first start, on a real X display (Xvfb with openbox,
// tests/run_with_display.sh) with the program's dispatcher answering the pages: the notch's
// pill on the screen, and the recall overlay that the shortcut brings up for typing and puts
// away again.
#include <gtest/gtest.h>

#include <thread>

#include "app/notch_placement.h"
#include "app/overlay.h"
#include "hotkeys/hotkeys.h"
#include "support/desktop_fixture.h"
#include "support/log_capture.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::xdotool;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kMargin = 32;

class DisplayFirstStart : public testing::DispatchingDesktopFixture {};

TEST_F(DisplayFirstStart, TheNotchComesUpOnTheScreenWithItsPill) {
    // As start-up does once the pages are there: the page sized the notch while it was still
    // hidden, which could not reach the window.
    app::set_notch_visible(*app, true);
    ::Window notch = xid("notch");
    const int width = 180 + 2 * kMargin;
    const int height = 14 + 2 * kMargin;
    ASSERT_TRUE(eventually(
        [&] {
            auto box = x.box(notch);
            return x.viewable(notch) && box.width == width && box.height == height;
        },
        10s))
        << x.box(notch).width << "x" << x.box(notch).height;
    // Placed as top-center places it: centred, reaching 32 pixels above the screen.
    auto box = x.box(notch);
    EXPECT_EQ(box.x, (kScreenWidth - width) / 2);
    EXPECT_EQ(box.y, -kMargin);
    EXPECT_LT(box.x, kScreenWidth);
    EXPECT_GT(box.x + box.width, 0);
    EXPECT_GT(box.y + box.height, 0);

    // The pill itself lies inside the root window, along the top edge of the screen, once the
    // page has laid it out (on a busy machine the first reading can come before its style).
    json pill;
    ASSERT_TRUE(eventually(
        [&] {
            pill = page("notch",
                        "var p = document.getElementById('pill'), r = p.getBoundingClientRect();"
                        "return {x: r.left, y: r.top, w: r.width, h: r.height, text: "
                        "p.textContent, shown: getComputedStyle(p).visibility === 'visible' && "
                        "r.width > 0, laid: r.height > 0};");
            return pill.is_object() && pill["laid"].get<bool>();
        },
        10s))
        << pill.dump();
    EXPECT_EQ(pill["text"], "Kovalune");
    EXPECT_TRUE(pill["shown"].get<bool>());
    const double left = box.x + pill["x"].get<double>();
    const double top = box.y + pill["y"].get<double>();
    EXPECT_DOUBLE_EQ(pill["w"].get<double>(), 180);
    EXPECT_DOUBLE_EQ(pill["h"].get<double>(), 14);
    EXPECT_DOUBLE_EQ(top, 0);
    EXPECT_GE(left, 0);
    EXPECT_LE(left + pill["w"].get<double>(), kScreenWidth);
    EXPECT_LE(top + pill["h"].get<double>(), kScreenHeight);
}

TEST_F(DisplayFirstStart, TheRecallShortcutShowsTheOverlayForTypingAndHidesItAgain) {
    app::protect_overlay(*app);
    ASSERT_TRUE(hotkeys::register_one(*app, hotkeys::Target::Recall, hotkeys::kRecallDefault));
    ::Window overlay = xid("overlay");
    auto field = [&] { return page("overlay", "return document.getElementById('ask').value;"); };

    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    ASSERT_TRUE(eventually([&] { return x.viewable(overlay) && x.active_window() == overlay; }));
    // Typed at once, without a click: the keys land in the field.
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "budget"}));
    EXPECT_TRUE(eventually([&] { return field() == "budget"; })) << field().dump();

    // The second press hides it, and it stays hidden.
    testing::LogCapture log;
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    EXPECT_TRUE(eventually([&] { return !x.viewable(overlay); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(x.viewable(overlay));
    EXPECT_EQ(host->is_visible("overlay").value(), false);
    EXPECT_EQ(log.matching("overlay: hide").size(), 1u);
    EXPECT_TRUE(log.matching("overlay: show").empty());

    // Esc in its page hides it too.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+space"}));
    ASSERT_TRUE(eventually([&] { return x.viewable(overlay) && x.active_window() == overlay; }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(eventually([&] { return !x.viewable(overlay); }));
    EXPECT_EQ(host->is_visible("overlay").value(), false);
    ASSERT_TRUE(host->unregister_shortcut(hotkeys::kRecallDefault));
}

}  // namespace
}  // namespace kv::shell::desktop
