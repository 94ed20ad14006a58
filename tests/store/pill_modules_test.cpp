// Pill modules: all on unless switched off, by key or by position, strictly booleans.
#include "store/pill_modules.h"

#include <gtest/gtest.h>

#include "json/read_support.h"

namespace kv::store {
namespace {

PillModules all_on_but(bool PillModules::*off) {
    PillModules modules;
    modules.*off = false;
    return modules;
}

TEST(PillModules, ReadsMissingSwitchesAsOnAndPassesOverOtherKeys) {
    struct Case {
        const char* text;
        PillModules expected;
    };
    const Case cases[] = {
        {"{}", PillModules{}},
        {"[]", PillModules{}},
        {R"({"live": false})", all_on_but(&PillModules::live)},
        {"[false]", all_on_but(&PillModules::status)},
        {R"({"Live": false})", PillModules{}},  // keys are case-sensitive
        {R"({"recall": false, "layout": {"rows": [1, {"x": []}]}})",
         all_on_but(&PillModules::recall)},
        {"[false, false, false, false, false, false, false, false, false, false, false, false, "
         "false]",
         PillModules{false, false, false, false, false, false, false, false, false, false, false,
                     false, false}},
    };
    for (const auto& c : cases) testing::expect_read_both_ways(c.text, c.expected);
}

TEST(PillModules, RefusesAnythingButBooleansAndSurplusSwitches) {
    const std::string thirteen =
        "true, true, true, true, true, true, true, true, true, true, true, true, true";
    struct Case {
        std::string text;
        const char* as_text;   // the stored row's sentence
        const char* as_value;  // the command argument's sentence
    };
    const Case cases[] = {
        {R"({"live": null})", "invalid type: null, expected a boolean",
         "invalid type: null, expected a boolean"},
        {R"({"status": 0})", "invalid type: integer `0`, expected a boolean",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"live": false, "live": false})", "duplicate field `live`", "ok"},
        {"[" + thirteen + ", true]", "trailing characters",
         "invalid length 14, expected fewer elements in array"},
        {"[" + thirteen + ", ]", "trailing comma", "(not JSON)"},
        {"null", "invalid type: null, expected struct PillModules",
         "invalid type: null, expected struct PillModules"},
        {R"("all")", "invalid type: string \"all\", expected struct PillModules",
         "invalid type: string \"all\", expected struct PillModules"},
        // Of two bad values the text reports the first written, a parsed object the first key.
        {R"({"timer": 1, "agenda": "x"})", "invalid type: integer `1`, expected a boolean",
         "invalid type: string \"x\", expected a boolean"},
    };
    for (const auto& c : cases)
        testing::expect_outcomes<PillModules>(c.text, c.as_text, c.as_value);
}

TEST(PillModules, WritesAllThirteenSwitchesInOrder) {
    EXPECT_EQ(json::to_text(all_on_but(&PillModules::live)),
              R"({"status":true,"timer":true,"moments":true,"next":true,"ask":true,"stop":true,)"
              R"("summary":true,"peek":true,"agenda":true,"brief":true,"live":false,"recall":true,)"
              R"("recap":true})");
    EXPECT_EQ(PillModules::field_from_name("status"), 1);
    EXPECT_EQ(PillModules::field_from_name("recap"), 13);
    EXPECT_EQ(PillModules::field_from_name("Recap"), std::nullopt);
}

}  // namespace
}  // namespace kv::store
