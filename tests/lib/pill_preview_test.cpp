#include "lib/pill_preview.h"

#include <gtest/gtest.h>

namespace kv::lib {
namespace {

using Drag = std::optional<std::pair<double, double>>;

PillPreview placed(std::string state, std::string placement, Drag drag) {
    PillPreview p;
    p.active = true;
    p.state = std::move(state);
    p.placement = std::move(placement);
    p.drag = drag;
    return p;
}

TEST(PillPreviewState, TableOfStates) {
    struct Row {
        const char* given;
        std::optional<std::string_view> placement;
        const char* state;
        const char* placement_after;
        bool drag_kept;
        bool active;
    };
    // Each row starts from a preview of "peek" at top-left with a drag point.
    const Row rows[] = {
        {"off", std::nullopt, "off", "", false, true},
        {"", "top-right", "off", "", false, true},
        {"live", "top-right", "", "", false, false},
        {"snoozed", "top-right", "snoozed", "top-left", true, true},
        {"expanded", "bottom-left", "expanded", "bottom-left", false, true},
        {"expanded", std::nullopt, "expanded", "top-left", true, true},
    };
    for (const auto& row : rows) {
        PillPreview p = placed("peek", "top-left", std::pair{10.0, 20.0});
        apply_preview_state(p, row.given, row.placement);
        EXPECT_EQ(p.state, row.state) << row.given;
        EXPECT_EQ(p.placement, row.placement_after) << row.given;
        EXPECT_EQ(p.drag.has_value(), row.drag_kept) << row.given;
        EXPECT_EQ(p.active, row.active) << row.given;
    }
}

TEST(PillPreviewState, DragPointClearsThePlacementAndWakesASleepingPreview) {
    for (const char* state : {"off", "snoozed", ""}) {
        PillPreview p = placed(state, "top-left", std::nullopt);
        apply_preview_drag(p, std::pair{5.0, 6.0});
        EXPECT_EQ(p.state, "idle") << state;
        EXPECT_TRUE(p.placement.empty());
        EXPECT_TRUE(p.active);
    }
    PillPreview scene = placed("summary", "top-left", std::nullopt);
    apply_preview_drag(scene, std::pair{5.0, 6.0});
    EXPECT_EQ(scene.state, "summary");

    PillPreview idle;
    apply_preview_drag(idle, std::nullopt);  // only marks the preview active
    EXPECT_TRUE(idle.active);
    EXPECT_TRUE(idle.state.empty());
}

}  // namespace
}  // namespace kv::lib
