// Pill spots: one saved position, by key or by position, defaults for what is missing.
#include "store/pill_spot.h"

#include <gtest/gtest.h>

#include "json/read_support.h"

namespace kv::store {
namespace {

TEST(PillSpot, ReadsObjectsAndArraysWithDefaultsForWhatIsMissing) {
    struct Case {
        const char* text;
        PillSpot expected;
    };
    const Case cases[] = {
        {"{}", PillSpot{}},
        {"[]", PillSpot{}},
        {R"({"display": "display-HDMI-1", "x": 100, "y": 50.5, "anchorX": "right", "anchorY": "bottom"})",
         PillSpot{"display-HDMI-1", 100.0, 50.5, "right", "bottom"}},
        {R"({"x": -3, "width": 212, "height": 96})", PillSpot{"", -3.0, 0.0, "left", "top"}},
        {R"(["display-0-0", 1.5, 2])", PillSpot{"display-0-0", 1.5, 2.0, "left", "top"}},
    };
    for (const auto& c : cases) testing::expect_read_both_ways(c.text, c.expected);
}

TEST(PillSpot, RefusesWrongKindsRepeatsAndSurplusElements) {
    struct Case {
        const char* text;
        const char* as_text;
        const char* as_value;
    };
    const Case cases[] = {
        {R"({"x": 1, "x": 2})", "duplicate field `x`", "ok"},
        {R"({"x": "1"})", "invalid type: string \"1\", expected f64",
         "invalid type: string \"1\", expected f64"},
        {R"({"display": 7})", "invalid type: integer `7`, expected a string",
         "invalid type: integer `7`, expected a string"},
        {R"(["d", 1, 2, "left", "top", 0])", "trailing characters",
         "invalid length 6, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct PillSpot",
         "invalid type: boolean `true`, expected struct PillSpot"},
    };
    for (const auto& c : cases) testing::expect_outcomes<PillSpot>(c.text, c.as_text, c.as_value);
}

TEST(PillSpot, WritesItsFiveMembersInOrder) {
    EXPECT_EQ(json::to_text(PillSpot{"display-eDP-1", 3.0, -0.5, "right", "top"}),
              R"({"display":"display-eDP-1","x":3.0,"y":-0.5,"anchorX":"right","anchorY":"top"})");
}

}  // namespace
}  // namespace kv::store
