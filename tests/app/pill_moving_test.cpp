#include "app/pill_moving.h"

#include <gtest/gtest.h>

#include "app/pill_preview.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::app {
namespace {

std::string snap_name(const std::variant<Spot, FreePoint>& snapped) {
    if (auto* spot = std::get_if<Spot>(&snapped)) return std::string(spot_name(*spot));
    auto p = std::get<FreePoint>(snapped);
    return "free " + std::to_string(static_cast<int>(p.x)) + "," +
           std::to_string(static_cast<int>(p.y));
}

TEST(PillSnap, NearestSpotWithinTwentyFourPixels) {
    // A 200 x 60 window on a 1920 x 1080 monitor; the top-left snap spot is (12, 12).
    struct Row {
        double x, y;
        const char* expected;
    };
    const Row rows[] = {
        {12, 32, "top-left"},    // 20 below the spot
        {12, 37, "free 12,37"},  // 25 below it
        {12 + 16.97, 12 + 16.97, "top-left"},
        {860, 0, "top-center"},
        {1708, 12, "top-right"},
        {12, 1008, "bottom-left"},
        {1708, 1008, "bottom-right"},
        {-50, 2000, "free 0,1020"},  // kept on the monitor
        {900, 500, "free 900,500"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(snap_name(nearest_snap_spot(row.x, row.y, 200, 60, 1920, 1080, kSnapDistance)),
                  row.expected)
            << row.x << "," << row.y;
    // A window as wide as the monitor less 24 has top-center at (12, 0) and top-left at
    // (12, 12): a point halfway is as near to both, and top-center comes first.
    EXPECT_EQ(snap_name(nearest_snap_spot(12, 6, 1896, 60, 1920, 1080, kSnapDistance)),
              "top-center");
}

TEST(PillSnap, FreePointIsAnchoredToTheNearerEdges) {
    std::vector<store::PillSpot> spots;
    pill_spot_from_geometry(spots, "display-a", 1500, 900, 200, 60, 1920, 1080);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].display, "display-a");
    EXPECT_DOUBLE_EQ(spots[0].x, 1700);
    EXPECT_DOUBLE_EQ(spots[0].y, 960);
    EXPECT_EQ(spots[0].anchorX, "right");
    EXPECT_EQ(spots[0].anchorY, "bottom");

    // Equal room on both sides stays left; a second point on the same display replaces it.
    pill_spot_from_geometry(spots, "display-b", 100, 100, 200, 60, 1920, 1080);
    pill_spot_from_geometry(spots, "display-a", 860, 200, 200, 60, 1920, 1080);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].display, "display-a");
    EXPECT_DOUBLE_EQ(spots[0].x, 860);
    EXPECT_EQ(spots[0].anchorX, "left");
    EXPECT_EQ(spots[0].anchorY, "top");

    drop_spot_for_display(spots, "display-a");
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].display, "display-b");
}

class PillMoving : public ::testing::Test, public testing::ShellFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(open_error, "");
        host.set_window_size("notch", {200, 60});
        host.show_window("notch");
    }
    void put_notch(double x, double y) { (void)host.set_window_position("notch", {x, y}); }
    shell::LogicalPosition notch_at() { return host.window("notch")->position; }
};

TEST_F(PillMoving, DragMovesByTheDeltaAndStoresNothing) {
    put_notch(400, 300);
    drag_notch(app, 25, -10);
    EXPECT_TRUE(notch_dragging());
    EXPECT_DOUBLE_EQ(notch_at().x, 425);
    EXPECT_DOUBLE_EQ(notch_at().y, 290);
    EXPECT_TRUE(emits().empty());
    EXPECT_TRUE(lock(state->settings)->pillFree.empty());
}

TEST_F(PillMoving, ReleasedFreeIsStoredForTheDisplayAndTheWindowStays) {
    testing::LogCapture log;
    put_notch(1500, 900);
    drag_notch(app, 0, 0);
    EXPECT_EQ(snap_notch(app), "free");
    EXPECT_FALSE(notch_dragging());
    auto saved = saved_settings();
    ASSERT_EQ(saved.pillFree.size(), 1u);
    EXPECT_EQ(saved.pillFree[0].display, "display-headless");
    EXPECT_DOUBLE_EQ(saved.pillFree[0].x, 1700);
    EXPECT_EQ(saved.pillFree[0].anchorY, "bottom");
    EXPECT_TRUE(saved.notchEnabled);
    EXPECT_DOUBLE_EQ(notch_at().x, 1500);
    EXPECT_EQ(emits().back()["payload"].dump(), R"({"mode":"free"})");
    EXPECT_EQ(log.matching("pill: free at 1500,900 on display-headless").size(), 1u);

    // Partly off the monitor: stored at the clamped point, the window is not moved.
    put_notch(1850, -30);
    EXPECT_EQ(snap_notch(app), "free");
    EXPECT_DOUBLE_EQ(saved_settings().pillFree[0].x, 1920);
    EXPECT_DOUBLE_EQ(saved_settings().pillFree[0].y, 0);
    EXPECT_DOUBLE_EQ(notch_at().x, 1850);
}

TEST_F(PillMoving, SnappingToASpotDropsTheDisplaysFreePoint) {
    put_notch(1500, 900);
    ASSERT_EQ(snap_notch(app), "free");
    put_notch(12, 30);
    EXPECT_EQ(snap_notch(app), "top-left");
    auto saved = saved_settings();
    EXPECT_TRUE(saved.pillFree.empty());
    EXPECT_EQ(saved.notchPosition, "top-left");
    EXPECT_TRUE(saved.notchPositionChosen);
    // The window went to the placement table's top-left, on the work area.
    EXPECT_DOUBLE_EQ(notch_at().x, -20);
    EXPECT_DOUBLE_EQ(notch_at().y, -20);
    auto names = emitted_names();
    EXPECT_EQ(names.back(), "notch-position");
    EXPECT_EQ(emits().back()["payload"].dump(), R"("top-left")");
}

TEST_F(PillMoving, DuringAPreviewOnlyThePreviewChanges) {
    set_pill_preview_state("peek", std::nullopt);
    put_notch(700, 500);
    EXPECT_EQ(snap_notch(app), "free");
    {
        auto preview = lock_blocking(pill_preview());
        ASSERT_TRUE(preview->drag);
        EXPECT_DOUBLE_EQ(preview->drag->first, 700);
        EXPECT_TRUE(preview->placement.empty());
    }
    put_notch(1708, 12);
    EXPECT_EQ(snap_notch(app), "top-right");
    EXPECT_EQ(lock_blocking(pill_preview())->placement, "top-right");
    EXPECT_FALSE(lock_blocking(pill_preview())->drag);
    EXPECT_EQ(saved_settings(), store::Settings{});  // nothing was written

    EXPECT_EQ(reset_notch(app), "top-center");
    EXPECT_TRUE(lock_blocking(pill_preview())->placement.empty());
    EXPECT_EQ(lock(state->settings)->notchPosition, "top-center");
}

TEST_F(PillMoving, ResetDuringAPreviewEndsItAndLaterSnapsReachTheSettings) {
    lock(state->settings)->notchPosition = "bottom-left";
    set_pill_preview_state("recording", "top-right");
    EXPECT_EQ(reset_notch(app), "bottom-left");
    {
        auto preview = lock_blocking(pill_preview());
        EXPECT_FALSE(preview->active);
        EXPECT_EQ(preview->state, "");
        EXPECT_EQ(preview->placement, "");
        EXPECT_FALSE(preview->drag);
    }
    EXPECT_EQ(saved_settings(), store::Settings{});  // the reset itself writes nothing

    put_notch(1708, 12);
    EXPECT_EQ(snap_notch(app), "top-right");
    EXPECT_EQ(saved_settings().notchPosition, "top-right");
    EXPECT_FALSE(lock_blocking(pill_preview())->active);
}

TEST_F(PillMoving, ResetGoesHomeButKeepsTheMenuBar) {
    lock(state->settings)->notchPosition = "bottom-right";
    put_notch(1500, 900);
    ASSERT_EQ(snap_notch(app), "free");
    EXPECT_EQ(reset_notch(app), "top-center");
    EXPECT_TRUE(saved_settings().pillFree.empty());
    EXPECT_EQ(saved_settings().notchPosition, "top-center");

    lock(state->settings)->notchPosition = "menubar";
    EXPECT_EQ(reset_notch(app), "menubar");
    EXPECT_EQ(saved_settings().notchPosition, "menubar");
    EXPECT_FALSE(host.window("notch")->visible);
}

TEST_F(PillMoving, GrowingKeepsTheNearerEdges) {
    struct Row {
        double x, y;
        const char* anchor;
        double new_x, new_y;
    };
    // From 200 x 60 to 300 x 100.
    const Row rows[] = {
        {860, 20, R"({"x":"center","y":"top"})", 810, 20},
        {890, 20, R"({"x":"center","y":"top"})", 840, 20},  // centre 990: 30 off the line
        {1500, 20, R"({"x":"right","y":"top"})", 1400, 20},
        {100, 900, R"({"x":"left","y":"bottom"})", 100, 860},
        {1700, 1000, R"({"x":"right","y":"bottom"})", 1600, 960},
    };
    for (const auto& row : rows) {
        host.set_window_size("notch", {200, 60});
        put_notch(row.x, row.y);
        ASSERT_TRUE(anchor_pill(app, 300, 100));
        EXPECT_DOUBLE_EQ(notch_at().x, row.new_x) << row.x;
        EXPECT_DOUBLE_EQ(notch_at().y, row.new_y) << row.x;
        EXPECT_EQ(emits().back()["payload"].dump(), row.anchor);
    }
    host.set_window_size("notch", {200, 60});
    // The right edge would leave the monitor: the pill is kept on it, its window's 32-pixel
    // margin reaching past the edge.
    put_notch(1900, 1040);
    ASSERT_TRUE(anchor_pill(app, 300, 100));
    EXPECT_DOUBLE_EQ(notch_at().x, 1920 - 300 + 32);
    EXPECT_DOUBLE_EQ(notch_at().y, 1000);
    put_notch(-200, -200);
    ASSERT_TRUE(anchor_pill(app, 300, 100));
    EXPECT_DOUBLE_EQ(notch_at().x, -32);
    EXPECT_DOUBLE_EQ(notch_at().y, -32);
}

// The front end grows the pill for a message and folds it back: each resize leaves the window
// where its spot puts it (at top-center 32 pixels above the screen, never at 0), and the window
// takes the pointer over its pill alone.
TEST_F(PillMoving, EachResizeKeepsTheSpotsPlacementAndThePillsPointerRegion) {
    struct Row {
        const char* spot;
        double x, y;  // the window at 384 x 104, the size of a message
    };
    const Row rows[] = {
        {"top-center", 768, -32},  {"top-left", -20, -20},      {"top-right", 1556, -20},
        {"bottom-left", -20, 996}, {"bottom-right", 1556, 996}, {"bottom-center", 768, 996},
    };
    const shell::LogicalSize folded{180 + 64, 14 + 64}, message{320 + 64, 40 + 64};
    for (const auto& row : rows) {
        lock(state->settings)->notchPosition = row.spot;
        set_notch_visible(app, true);
        notch_resize(app, folded.width, folded.height);
        const auto home =
            spot_position(spot_from_name(row.spot), *monitor_work_area(host, kNotchWindow), folded);
        EXPECT_DOUBLE_EQ(notch_at().x, home.x) << row.spot;
        EXPECT_DOUBLE_EQ(notch_at().y, home.y) << row.spot;

        notch_resize(app, message.width, message.height);
        EXPECT_DOUBLE_EQ(notch_at().x, row.x) << row.spot;
        EXPECT_DOUBLE_EQ(notch_at().y, row.y) << row.spot;
        auto region = host.window("notch")->input_region;
        ASSERT_TRUE(region) << row.spot;
        EXPECT_EQ(nlohmann::json({region->x, region->y, region->width, region->height}).dump(),
                  "[32.0,32.0,320.0,40.0]")
            << row.spot;

        notch_resize(app, folded.width, folded.height);
        EXPECT_DOUBLE_EQ(notch_at().x, home.x) << row.spot;
        EXPECT_DOUBLE_EQ(notch_at().y, home.y) << row.spot;
        region = host.window("notch")->input_region;
        ASSERT_TRUE(region) << row.spot;
        EXPECT_EQ(nlohmann::json({region->x, region->y, region->width, region->height}).dump(),
                  "[32.0,32.0,180.0,14.0]")
            << row.spot;
    }
    EXPECT_DOUBLE_EQ(
        spot_position(Spot::TopCenter, *monitor_work_area(host, kNotchWindow), folded).x, 838);
}

TEST_F(PillMoving, NoAnchoringWhileDraggingSmallOrHidden) {
    put_notch(1500, 20);
    drag_notch(app, 0, 0);
    EXPECT_FALSE(anchor_pill(app, 300, 100));
    // The resize then re-places the pill at its spot with the new size.
    notch_resize(app, 300, 100);
    EXPECT_DOUBLE_EQ(host.window("notch")->size.width, 300);
    EXPECT_DOUBLE_EQ(notch_at().x, 810);
    EXPECT_DOUBLE_EQ(notch_at().y, -32);
    (void)snap_notch(app);

    host.set_window_size("notch", {180, 14});
    EXPECT_FALSE(anchor_pill(app, 300, 100));  // smaller than 20 pixels high
    host.set_window_size("notch", {200, 60});
    host.hide_window("notch");
    EXPECT_FALSE(anchor_pill(app, 300, 100));

    lock(state->settings)->notchEnabled = false;
    size_t before = host.calls().size();
    notch_resize(app, 320, 40);
    EXPECT_EQ(host.calls().size(), before);
}

}  // namespace
}  // namespace kv::app
