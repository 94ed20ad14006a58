// The notch on a desktop whose compositing manager comes and goes (xcompmgr, started before the
// host and then stopped and started again by the test): each time, the screen around the pill
// shows the window below the notch, as it would without the notch, and a click in the notch's
// margin reaches that window. With a compositing manager the margin is clear; without one the
// window is cut to the pill, its rounded lower corners too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/notch_placement.h"
#include "platform/process.h"
#include "support/desktop_fixture.h"
#include "support/tab_strip.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::text_of;
using testing::xdotool;

constexpr int kMargin = 32;
constexpr int kPillWidth = 180;
constexpr int kPillHeight = 14;
// The window below the notch, in a colour that neither the pill nor a window's background has.
constexpr uint32_t kBelow = 0x3366cc;

class DisplayNotchCompositor : public testing::DispatchingDesktopFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
        // Before the host: the desktop is composited when the program starts.
        start_compositor();
        if (HasFatalFailure()) return;
        DispatchingDesktopFixture::SetUp();
    }
    void TearDown() override {
        DispatchingDesktopFixture::TearDown();
        if (compositor_) compositor_->stop(2s);
        compositor_.reset();
        // The next test finds the desktop as the suite made it.
        testing::XProbe probe;
        EXPECT_TRUE(eventually([&] { return !probe.composited(); }));
    }

    void start_compositor() {
        testing::XProbe probe;
        ASSERT_TRUE(probe.open());
        ASSERT_FALSE(probe.composited()) << "another compositing manager runs";
        platform::SpawnOptions options;
        options.argv = {"xcompmgr"};
        options.search_path = true;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << "xcompmgr (scripts/install-deps.sh installs it): "
                             << started.error();
        compositor_ = std::move(*started);
        ASSERT_TRUE(eventually([&] { return probe.composited(); }, 10s));
    }
    void stop_compositor() {
        ASSERT_TRUE(compositor_);
        compositor_->stop(2s);
        compositor_.reset();
        testing::XProbe probe;
        ASSERT_TRUE(eventually([&] { return !probe.composited(); }, 10s));
    }

    std::optional<platform::Child> compositor_;
};

// What the screen shows where the notch's window lies: the pixels of its margin (on the
// screen) that are not the window below, and whether the pill itself is drawn.
struct NotchPixels {
    int wrong = 0;
    std::string first_wrong;
    bool pill_drawn = false;
};

// The same colour but for a trace of the pill's smoothed edge beside it.
bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int ca = int(a >> shift & 0xff), cb = int(b >> shift & 0xff);
        if (std::abs(ca - cb) > 0x18) return false;
    }
    return true;
}

NotchPixels read_notch(testing::XProbe& x, const testing::XProbe::Box& box) {
    const int top = std::max(0, box.y);
    const int bottom = box.y + int(box.height);
    auto pixels = x.screen_pixels(box.x, top, box.width, unsigned(bottom - top));
    NotchPixels seen;
    if (pixels.size() != size_t(box.width) * size_t(bottom - top)) {
        seen.wrong = -1;
        return seen;
    }
    const int pill_left = box.x + kMargin, pill_top = box.y + kMargin;
    const int pill_right = pill_left + kPillWidth, pill_bottom = pill_top + kPillHeight;
    // The two pixels next to each lower corner, which lie outside the corner's rounding.
    auto in_corner = [&](int sx, int sy) {
        const bool low = sy >= pill_bottom - 2;
        return low && (sx < pill_left + 2 || sx >= pill_right - 2);
    };
    for (int sy = top; sy < bottom; ++sy) {
        for (int sx = box.x; sx < box.x + int(box.width); ++sx) {
            const uint32_t colour = pixels[size_t(sy - top) * box.width + size_t(sx - box.x)];
            const bool in_pill =
                sx >= pill_left && sx < pill_right && sy >= pill_top && sy < pill_bottom;
            if (in_pill && !in_corner(sx, sy)) continue;
            if (near(colour, kBelow)) continue;
            if (seen.wrong++ == 0) seen.first_wrong = fmt::format("{},{}: {:06x}", sx, sy, colour);
        }
    }
    // Inside the pill's padding, away from its text.
    const int cx = pill_left + 4, cy = pill_top + 3;
    const uint32_t centre = pixels[size_t(cy - top) * box.width + size_t(cx - box.x)];
    // The pill is near black.
    seen.pill_drawn =
        (centre >> 16 & 0xff) < 0x40 && (centre >> 8 & 0xff) < 0x40 && (centre & 0xff) < 0x40;
    return seen;
}

TEST_F(DisplayNotchCompositor, TheMarginShowsTheDesktopAsTheCompositorComesAndGoes) {
    const std::filesystem::path clicks = dir / "clicks";
    auto below = testing::start_tab_strip(
        x, dir.path(), clicks, {fmt::format("--background={:06x}", kBelow), "--no-frame"});
    ASSERT_TRUE(below) << below.error();

    app::set_notch_visible(*app, true);
    ::Window notch = xid("notch");
    ASSERT_TRUE(eventually(
        [&] {
            auto box = x.box(notch);
            return x.viewable(notch) && box.width == unsigned(kPillWidth + 2 * kMargin) &&
                   box.height == unsigned(kPillHeight + 2 * kMargin) && box.y == -kMargin;
        },
        10s))
        << x.box(notch).width << "x" << x.box(notch).height << " at " << x.box(notch).y;
    const auto box = x.box(notch);

    int clicked = 0;
    auto check = [&](const char* phase) {
        NotchPixels seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen = read_notch(x, box);
                return seen.wrong == 0 && seen.pill_drawn;
            },
            10s))
            << phase << ": " << seen.wrong << " pixels of the margin are not the desktop's (first "
            << seen.first_wrong << "), pill drawn: " << seen.pill_drawn;
        // 10 pixels below the pill, in the margin: the window below gets the click.
        const int px = box.x + kMargin + kPillWidth / 2 + clicked, py = box.y + kMargin + 24;
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)}));
        ASSERT_TRUE(xdotool({"click", "1"}));
        ++clicked;
        EXPECT_TRUE(eventually([&] {
            return text_of(clicks).ends_with(fmt::format("{} {}\n", px, py));
        })) << phase
            << ": " << text_of(clicks);
    };

    check("with a compositing manager at start");
    stop_compositor();
    check("once the compositing manager has stopped");
    start_compositor();
    check("once a compositing manager runs again");
    below->child.stop(2s);
}

}  // namespace
}  // namespace kv::shell::desktop
