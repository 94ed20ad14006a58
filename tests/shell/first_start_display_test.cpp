// What a new user meets on the first start, on a real X display (Xvfb with openbox,
// tests/run_with_display.sh) with the program's dispatcher answering the pages: the notch's
// pill on the screen, and the recall overlay that the shortcut brings up for typing and puts
// away again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "app/overlay.h"
#include "hotkeys/hotkeys.h"
#include "platform/process.h"
#include "support/desktop_fixture.h"
#include "support/log_capture.h"
#include "support/tab_strip.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::text_of;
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

// A message grows the pill and, eight seconds on, folds it back: the page resizes the notch
// both times, and both times the window keeps its place at top-center, 32 pixels above the
// screen, with only the pill taking the pointer. A window of another program under the notch's
// transparent margin gets the clicks there.
TEST_F(DisplayFirstStart, APillMessageKeepsTheNotchLiftedAndItsMarginLetsClicksThrough) {
    app::set_notch_visible(*app, true);
    ::Window notch = xid("notch");
    auto sized = [&](int width, int height) {
        auto box = x.box(notch);
        return x.viewable(notch) && box.width == unsigned(width + 2 * kMargin) &&
               box.height == unsigned(height + 2 * kMargin);
    };
    ASSERT_TRUE(eventually([&] { return sized(180, 14); }, 10s));
    ASSERT_EQ(x.box(notch).y, -kMargin);

    const std::filesystem::path clicks = dir / "clicks";
    auto below = testing::start_tab_strip(x, dir.path(), clicks);
    ASSERT_TRUE(below) << below.error();
    const ::Window below_id = below->id;
    auto under = x.box(below_id);
    auto clicked = [&] { return text_of(clicks); };

    app::notch_update(*app, "brief", "Standup in 5 min", {"Room 2, with Ada and Lin"});
    ASSERT_TRUE(eventually([&] { return sized(320, 40); }, 10s))
        << x.box(notch).width << "x" << x.box(notch).height;
    EXPECT_TRUE(eventually([&] {
        auto box = x.box(notch);
        return box.x == (kScreenWidth - 320 - 2 * kMargin) / 2 && box.y == -kMargin;
    })) << x.box(notch).x
        << "," << x.box(notch).y;
    EXPECT_EQ(x.box(notch).y, -kMargin);

    // 10 pixels below the pill, inside the window's margin: the click reaches the window
    // under it. On the pill itself it stays the pill's: the next click below is the second.
    const int pill_x = x.box(notch).x + kMargin, pill_bottom = x.box(notch).y + kMargin + 40;
    const int px = pill_x + 160, py = pill_bottom + 10;
    ASSERT_TRUE(int(under.x) <= px && px < int(under.x + under.width) && int(under.y) <= py &&
                py < int(under.y + under.height))
        << under.x << "," << under.y << " " << under.width << "x" << under.height;
    auto click_at = [](int cx, int cy) {
        return xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)}) &&
               xdotool({"click", "1"});
    };
    ASSERT_TRUE(click_at(px, py));
    EXPECT_TRUE(eventually([&] { return clicked() == fmt::format("{} {}\n", px, py); }))
        << clicked();
    ASSERT_TRUE(click_at(px, pill_bottom - 20));
    ASSERT_TRUE(click_at(px + 1, py));
    EXPECT_TRUE(eventually([&] {
        return clicked() == fmt::format("{} {}\n{} {}\n", px, py, px + 1, py);
    })) << clicked();

    // Folded again once the message has been read: still lifted.
    ASSERT_TRUE(eventually([&] { return sized(180, 14); }, 20s));
    EXPECT_TRUE(eventually([&] {
        auto box = x.box(notch);
        return box.x == (kScreenWidth - 180 - 2 * kMargin) / 2 && box.y == -kMargin;
    })) << x.box(notch).x
        << "," << x.box(notch).y;
    below->child.stop(2s);
}

// A message is shown whole: one longer than a line wraps onto more lines of a pill grown to
// hold them (a sentence cut at the pill's edge lost its end, and with it what to do); one too
// long even for that is shortened after a whole word, with an ellipsis; a short one sits in the
// middle of one line.
TEST_F(DisplayFirstStart, APillMessageIsShownWholeOrShortenedAfterAWord) {
    const std::string sentence =
        "Dictation is not ready: its speech model could not be downloaded (Could not resolve "
        "host). Check the internet connection; Kovalune tries again within 15 minutes, and "
        "dictation works once the model is there.";
    std::string very_long = "Anna Berg leads the quarterly budget review of the Acme account";
    while (very_long.size() < 1'000) very_long += ", then the Quill and Fern release checklist";
    struct Case {
        std::string title, line;
        bool whole;
        bool one_line;
    };
    const Case cases[] = {
        {"Dictation", sentence, true, false},
        {"Captured", very_long, false, false},
        {"Standup in 5 min", "Room 2", true, true},
    };
    app::set_notch_visible(*app, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        app::notch_update(*app, "brief", c.title, {c.line});
        const std::string shown = c.title + " \u00b7 " + c.line;
        json seen;
        // Once the page shows the message in its grown window.
        ASSERT_TRUE(eventually(
            [&] {
                seen = page("notch", R"(
                    var pill = document.getElementById('pill'), p = pill.getBoundingClientRect();
                    var style = getComputedStyle(pill), range = document.createRange();
                    range.selectNodeContents(pill);
                    var t = range.getBoundingClientRect();
                    var hidden = [pill].concat(Array.from(pill.querySelectorAll('*'))).some(function (e) {
                      return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
                    });
                    return {text: pill.textContent, width: p.width, height: p.height,
                            top: t.top, bottom: t.bottom, start: t.left, end: t.right,
                            middle: (p.left + p.right) / 2, hidden: hidden};)");
                // Until the window has its new size the text may stand out of it.
                return seen.is_object() && seen["width"] == 320 && seen["text"] != "Kovalune" &&
                       !seen["hidden"].get<bool>() && (!c.whole || seen["text"] == shown);
            },
            10s))
            << seen.dump();
        const std::string text = seen["text"];
        EXPECT_FALSE(seen["hidden"].get<bool>()) << "a part of the text is out of sight\n"
                                                 << seen.dump();
        if (c.whole) {
            EXPECT_EQ(text, shown);
        } else {
            // Shortened after a whole word: what stands before the ellipsis begins the message,
            // and the message goes on there with a space or a mark, not inside a word.
            ASSERT_TRUE(text.ends_with("\u2026")) << text;
            const std::string kept = text.substr(0, text.size() - std::string("\u2026").size());
            ASSERT_TRUE(shown.starts_with(kept)) << text;
            EXPECT_NE(std::string(" ,").find(shown[kept.size()]), std::string::npos) << text;
        }
        if (c.one_line) {
            EXPECT_LT(seen["bottom"].get<double>() - seen["top"].get<double>(), 20) << seen.dump();
            EXPECT_NEAR((seen["start"].get<double>() + seen["end"].get<double>()) / 2,
                        seen["middle"].get<double>(), 1)
                << seen.dump();
        } else {
            EXPECT_GT(seen["height"].get<double>(), 40) << "the pill did not grow\n" << seen.dump();
        }
    }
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
