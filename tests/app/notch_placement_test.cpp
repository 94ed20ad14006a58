#include "app/notch_placement.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

using shell::LogicalPosition;
using shell::LogicalSize;

MonitorGeometry monitor(double wx, double wy, double ww, double wh) {
    MonitorGeometry m;
    m.display_key = "display-test";
    m.origin = {0, 0};
    m.size = {1920, 1080};
    m.work_origin = {wx, wy};
    m.work_size = {ww, wh};
    return m;
}

TEST(NotchSpots, PositionsOnTheWorkArea) {
    // A 200 x 60 window; the work area leaves a 30-pixel panel at the top.
    struct Row {
        Spot spot;
        double x, y;
    };
    const Row at_origin[] = {
        {Spot::TopCenter, 860, -32},     {Spot::TopLeft, -20, -20},
        {Spot::TopRight, 1740, -20},     {Spot::BottomLeft, -20, 1040},
        {Spot::BottomRight, 1740, 1040}, {Spot::BottomCenter, 860, 1040},
        {Spot::Left, -20, 510},          {Spot::Right, 1740, 510},
    };
    for (const auto& row : at_origin) {
        auto p = spot_position(row.spot, monitor(0, 0, 1920, 1080), {200, 60});
        EXPECT_DOUBLE_EQ(p.x, row.x) << spot_name(row.spot);
        EXPECT_DOUBLE_EQ(p.y, row.y) << spot_name(row.spot);
    }
    const Row below_panel[] = {
        {Spot::TopCenter, 860, -2},
        {Spot::TopLeft, -20, 10},
        {Spot::BottomRight, 1740, 1040},
        {Spot::Left, -20, 525},
    };
    for (const auto& row : below_panel) {
        auto p = spot_position(row.spot, monitor(0, 30, 1920, 1050), {200, 60});
        EXPECT_DOUBLE_EQ(p.x, row.x) << spot_name(row.spot);
        EXPECT_DOUBLE_EQ(p.y, row.y) << spot_name(row.spot);
    }
}

TEST(NotchSpots, NamesReadExactlyAndOthersAreTopCenter) {
    EXPECT_EQ(spot_from_name("menubar"), Spot::Menubar);
    EXPECT_EQ(spot_from_name("bottom-right"), Spot::BottomRight);
    EXPECT_EQ(spot_from_name(""), Spot::TopCenter);
    EXPECT_EQ(spot_from_name("Top-Left"), Spot::TopCenter);
    EXPECT_EQ(spot_from_name("free"), Spot::TopCenter);
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(spot_from_name(spot_name(static_cast<Spot>(code))), static_cast<Spot>(code));
}

TEST(NotchSpots, MonitorGeometryIsLogicalAndKeyedByName) {
    shell::Monitor m;
    m.name = "HDMI-1";
    m.position = {3840, 0};
    m.size = {3840, 2160};
    m.work_position = {3840, 64};
    m.work_size = {3840, 2096};
    m.scale_factor = 2;
    MonitorGeometry g = logical_geometry(m);
    EXPECT_EQ(g.display_key, "display-HDMI-1");
    EXPECT_DOUBLE_EQ(g.origin.x, 1920);
    EXPECT_DOUBLE_EQ(g.size.width, 1920);
    EXPECT_DOUBLE_EQ(g.work_origin.y, 32);
    EXPECT_DOUBLE_EQ(g.work_size.height, 1048);

    m.name.clear();
    m.position = {-1280, 200};
    m.scale_factor = 0.5;  // taken as 1
    g = logical_geometry(m);
    EXPECT_EQ(g.display_key, "display--1280-200");
    EXPECT_DOUBLE_EQ(g.size.width, 3840);
}

TEST(NotchSpots, FreePointsFollowTheirAnchorsAndStayOnTheMonitor) {
    struct Row {
        double x, y;
        const char* ax;
        const char* ay;
        double want_x, want_y;
    };
    const Row rows[] = {
        {100, 50, "right", "top", 0, 50},  // 100 - 200 clamps to the left edge
        {1500, 900, "left", "top", 1500, 900},
        {1700, 960, "right", "bottom", 1500, 900},
        {5000, 5000, "left", "top", 1720, 1020},  // beyond the monitor: kept on it
        {-40, -40, "left", "top", 0, 0},
        {300, 300, "middle", "sideways", 300, 300},  // anything else is left and top
    };
    MonitorGeometry second = monitor(0, 0, 1920, 1080);
    second.origin = {1920, 0};
    for (const auto& row : rows) {
        store::PillSpot spot;
        spot.x = json::Finite::of(row.x).value();
        spot.y = json::Finite::of(row.y).value();
        spot.anchorX = row.ax;
        spot.anchorY = row.ay;
        auto p = free_position(spot, monitor(0, 0, 1920, 1080), {200, 60});
        EXPECT_DOUBLE_EQ(p.x, row.want_x) << row.x << "," << row.y;
        EXPECT_DOUBLE_EQ(p.y, row.want_y) << row.x << "," << row.y;
        EXPECT_DOUBLE_EQ(free_position(spot, second, {200, 60}).x, 1920 + row.want_x);
    }
}

class NotchPlacement : public ::testing::Test, public testing::ShellFixture {
  protected:
    void settings(const std::function<void(store::Settings&)>& change) {
        change(*lock(state->settings));
    }
    shell::HeadlessHost::WindowState notch() { return *host.window("notch"); }
};

TEST_F(NotchPlacement, EveryPlacementSendsTheThreeEventsInOrder) {
    settings([](store::Settings& s) { s.notchPosition = "top-left"; });
    place_pill(app, "notch", Spot::TopLeft, LogicalSize{200, 60});
    auto sent = emits();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["event"], "pill-placed");
    EXPECT_EQ(sent[0]["payload"].dump(), R"({"mode":"top-left"})");
    EXPECT_EQ(sent[1]["event"], "notch-housing");
    EXPECT_EQ(sent[1]["payload"].dump(), R"({"points":0.0,"width":0.0})");
    EXPECT_EQ(sent[2]["event"], "pill-bar");
    EXPECT_EQ(sent[2]["payload"].dump(), R"({"inBar":false,"height":0.0,"room":10000.0})");
    EXPECT_DOUBLE_EQ(notch().position.x, -20);
    EXPECT_DOUBLE_EQ(notch().position.y, -20);
    EXPECT_TRUE(notch().always_on_top);
}

TEST_F(NotchPlacement, WithoutASpotOnlyAlwaysOnTop) {
    place_pill(app, "overlay", std::nullopt, std::nullopt);
    EXPECT_TRUE(host.window("overlay")->always_on_top);
    EXPECT_TRUE(emits().empty());
}

TEST_F(NotchPlacement, SavedFreePointOfTheDisplayWinsOverTheSpot) {
    settings([](store::Settings& s) {
        store::PillSpot other, here;
        other.display = "display-elsewhere";
        here.display = "display-headless";
        here.x = 100;
        here.y = 50;
        here.anchorX = "right";
        s.pillFree = {other, here};
    });
    place_pill(app, "notch", Spot::TopCenter, LogicalSize{200, 60});
    EXPECT_EQ(emits()[0]["payload"]["mode"], "free");
    EXPECT_DOUBLE_EQ(notch().position.x, 0);
    EXPECT_DOUBLE_EQ(notch().position.y, 50);
}

TEST_F(NotchPlacement, PreviewDragPointBeatsSavedPointAndPreviewSpotIgnoresIt) {
    settings([](store::Settings& s) {
        store::PillSpot here;
        here.display = "display-headless";
        here.x = 700;
        s.pillFree = {here};
    });
    set_pill_preview_drag(std::pair{300.0, 400.0});
    place_pill(app, "notch", Spot::TopCenter, LogicalSize{200, 60});
    EXPECT_EQ(emits().back()["event"], "pill-bar");
    EXPECT_EQ(emits()[0]["payload"]["mode"], "free");
    EXPECT_DOUBLE_EQ(notch().position.x, 300);
    EXPECT_DOUBLE_EQ(notch().position.y, 400);

    set_pill_preview_state("peek", "bottom-right");
    ASSERT_EQ(current_notch_position(app), Spot::BottomRight);
    place_pill(app, "notch", current_notch_position(app), LogicalSize{200, 60});
    EXPECT_EQ(emits()[3]["payload"]["mode"], "bottom-right");
    EXPECT_DOUBLE_EQ(notch().position.x, 1740);
}

TEST_F(NotchPlacement, WithoutASizeTheWindowsOwnSizeIsUsed) {
    host.set_window_size("notch", {300, 40});
    place_pill(app, "notch", Spot::TopCenter, std::nullopt);
    EXPECT_DOUBLE_EQ(notch().position.x, (1920 - 300) / 2.0);
}

TEST_F(NotchPlacement, HideRules) {
    struct Row {
        const char* what;
        std::function<void(store::Settings&, PillPreview&, meetings::RecordingStatus&)> arrange;
        bool hide;
    };
    const int64_t later = base::now_ms() + 600'000;
    const Row rows[] = {
        {"defaults: shown while idle", [](auto&, auto&, auto&) {}, false},
        {"preview snoozed", [](auto&, PillPreview& p, auto&) { p.state = "snoozed"; }, true},
        {"preview off", [](auto&, PillPreview& p, auto&) { p.state = "off"; }, true},
        {"preview scene beats turned off",
         [](store::Settings& s, PillPreview& p, auto&) {
             s.notchEnabled = false;
             p.state = "peek";
         },
         false},
        {"turned off", [](store::Settings& s, auto&, auto&) { s.notchEnabled = false; }, true},
        {"menubar", [](store::Settings& s, auto&, auto&) { s.notchPosition = "menubar"; }, true},
        {"snoozed", [later](store::Settings& s, auto&, auto&) { s.notchHiddenUntil = later; },
         true},
        {"hidden for the meeting being recorded",
         [](store::Settings& s, auto&, meetings::RecordingStatus& r) {
             s.notchHiddenMeeting = 7;
             r.recording = true;
             r.meeting_id = 7;
         },
         true},
        {"idle pill not wanted: hidden",
         [](store::Settings& s, auto&, auto&) { s.pillShowWhenIdle = false; }, true},
        {"idle pill during a recording",
         [](store::Settings& s, auto&, meetings::RecordingStatus& r) {
             s.pillShowWhenIdle = false;
             r.recording = true;
         },
         false},
        {"idle pill wanted by the user",
         [](store::Settings& s, PillPreview& p, auto&) {
             s.pillShowWhenIdle = false;
             p.pill_wanted = true;
         },
         false},
        {"idle pill during the greeting",
         [later](store::Settings& s, PillPreview& p, auto&) {
             s.pillShowWhenIdle = false;
             p.greeting_end = later;
         },
         false},
        {"idle pill after the greeting",
         [](store::Settings& s, PillPreview& p, auto&) {
             s.pillShowWhenIdle = false;
             p.greeting_end = base::now_ms() - 1;
         },
         true},
    };
    for (const auto& row : rows) {
        *lock(state->settings) = store::Settings{};
        *lock_blocking(pill_preview()) = PillPreview{};
        *lock(*state->recording) = meetings::RecordingStatus{};
        row.arrange(*lock(state->settings), *lock_blocking(pill_preview()),
                    *lock(*state->recording));
        EXPECT_EQ(notch_should_hide(app), row.hide) << row.what;
    }
}

TEST_F(NotchPlacement, AMeetingThatIsOverIsForgottenAndSaved) {
    ASSERT_EQ(open_error, "");
    settings([](store::Settings& s) { s.notchHiddenMeeting = 7; });
    {
        auto rec = lock(*state->recording);
        rec->recording = true;
        rec->meeting_id = 8;  // another meeting
    }
    EXPECT_FALSE(notch_should_hide(app));
    EXPECT_EQ(lock(state->settings)->notchHiddenMeeting, 0);
    EXPECT_EQ(saved_settings().notchHiddenMeeting, 0);
    EXPECT_TRUE(saved_settings().notchEnabled);
}

TEST_F(NotchPlacement, VisibilityShowsPlacesAndLogsOrHides) {
    testing::LogCapture log;
    set_notch_visible(app, true);
    EXPECT_TRUE(notch().visible);
    EXPECT_EQ(emitted_names(),
              (std::vector<std::string>{"pill-placed", "notch-housing", "pill-bar"}));
    EXPECT_EQ(log.matching("notch: shown at").size(), 1u);
    EXPECT_EQ(log.matching("notch: notch at 870,-32 180x14").size(), 1u);

    set_notch_visible(app, false);
    EXPECT_FALSE(notch().visible);

    settings([](store::Settings& s) { s.notchPosition = "menubar"; });
    set_notch_visible(app, true);
    EXPECT_FALSE(notch().visible);
    show_notch(app, std::nullopt);
    EXPECT_FALSE(notch().visible);
    EXPECT_EQ(emits().size(), 3u);  // no placement for the menu bar
}

TEST_F(NotchPlacement, ShowNotchAppliesTheCaptureWishButNeverShows) {
    settings([](store::Settings& s) { s.pillHideInShares = true; });
    unsetenv("KOVALUNE_UNPROTECTED");
    show_notch(app, LogicalSize{240, 30});
    EXPECT_TRUE(notch().content_protected);
    EXPECT_FALSE(notch().visible);
    EXPECT_DOUBLE_EQ(notch().size.width, 240);
}

}  // namespace
}  // namespace kv::app
