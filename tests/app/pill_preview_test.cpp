#include "app/pill_preview.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Drag = std::optional<std::pair<double, double>>;

TEST(PillPreview, StatesAndDrag) {
    struct Case {
        const char* name;
        PillPreview before;
        const char* state;
        std::optional<std::string_view> placement;
        Drag drag;  // applied after the state when given
        PillPreview after;
    };
    const PillPreview placed{true, "peek", "top-left", std::nullopt, 0, false};
    const PillPreview dragged{true, "peek", "", std::pair{5.0, 6.0}, 0, false};
    const Case cases[] = {
        {"off clears place and drag",
         dragged,
         "off",
         "top-right",
         std::nullopt,
         {true, "off", "", std::nullopt, 0, false}},
        {"empty is off",
         placed,
         "",
         std::nullopt,
         std::nullopt,
         {true, "off", "", std::nullopt, 0, false}},
        {"live ends the preview",
         placed,
         "live",
         "top-right",
         std::nullopt,
         {false, "", "", std::nullopt, 0, false}},
        {"snoozed keeps the earlier place",
         placed,
         "snoozed",
         "top-right",
         std::nullopt,
         {true, "snoozed", "top-left", std::nullopt, 0, false}},
        {"a scene with a place clears the drag",
         dragged,
         "summary",
         "bottom-left",
         std::nullopt,
         {true, "summary", "bottom-left", std::nullopt, 0, false}},
        {"a scene without a place keeps both",
         dragged,
         "summary",
         std::nullopt,
         std::nullopt,
         {true, "summary", "", std::pair{5.0, 6.0}, 0, false}},
        {"a drag clears the place and wakes a snoozed pill",
         placed,
         "snoozed",
         std::nullopt,
         std::pair{1.0, 2.0},
         {true, "idle", "", std::pair{1.0, 2.0}, 0, false}},
        {"a drag turns off into idle",
         placed,
         "off",
         std::nullopt,
         std::pair{1.0, 2.0},
         {true, "idle", "", std::pair{1.0, 2.0}, 0, false}},
    };
    for (const auto& c : cases) {
        PillPreview p = c.before;
        apply_preview_state(p, c.state, c.placement);
        if (c.drag) apply_preview_drag(p, c.drag);
        EXPECT_EQ(p.active, c.after.active) << c.name;
        EXPECT_EQ(p.state, c.after.state) << c.name;
        EXPECT_EQ(p.placement, c.after.placement) << c.name;
        EXPECT_EQ(p.drag, c.after.drag) << c.name;
    }
    PillPreview p{false, "peek", "top-left", std::nullopt, 0, false};
    apply_preview_drag(p, std::nullopt);
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.placement, "top-left");
}

}  // namespace
}  // namespace kv::app
