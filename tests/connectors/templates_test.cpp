// The template language and the walks over fetched JSON, as connector runs use them.
#include "connectors/templates.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace kv::connectors {
namespace {

using json::Value;

// 2024-05-01 00:00:00 UTC.
constexpr int64_t kMay1 = 1'714'521'600'000;

TEST(ConnectorTemplates, GlobalsOfARun) {
    testing::ScopedEnv env;
    env.set("TZ", "UTC");
    const Globals never = make_globals(std::nullopt, 0, kMay1 + 3'600'000);
    EXPECT_EQ(never.at("since"), "0");
    EXPECT_EQ(never.at("since_iso"), "");
    EXPECT_EQ(never.at("since_date"), "");
    EXPECT_EQ(never.at("secret"), "");
    EXPECT_EQ(never.at("today"), "2024-05-01");
    EXPECT_EQ(never.at("yesterday"), "2024-04-30");

    env.set("TZ", "America/New_York");
    const Globals ran = make_globals(std::string("k"), kMay1, kMay1);
    EXPECT_EQ(ran.at("since"), "1714521600000");
    EXPECT_EQ(ran.at("since_iso"), "2024-05-01T00:00:00Z");
    EXPECT_EQ(ran.at("since_date"), "2024-04-30");  // a local day
    EXPECT_EQ(ran.at("secret"), "k");
    EXPECT_EQ(make_globals(std::nullopt, -5, kMay1).at("since"), "-5");
}

TEST(ConnectorTemplates, Render) {
    const Globals globals{{"since", "7"}, {"today", "2024-05-01"}, {"secret", "s"}};
    const Value item = Value::parse(R"({"a": {"b": "deep"}, "today": "member", "n": 1.5, "t": true,
                                        "rows": [{"name": "x"}, {"name": "y"}]})");
    struct Case {
        const char* text;
        const char* out;
    };
    const Case cases[] = {
        {"{{since}}/{{ since }}", "7/7"},
        {"abc {{since", "abc {{since"},
        {"{{unknown}}!", "!"},
        {"{{today}}", "2024-05-01"},  // the global hides the member
        {"{{a.b}} {{n}} {{t}}", "deep 1.5 true"},
        {"{{rows.1.name}}|{{rows[1].name}}", "y|"},
        {"{{a}}", "b: deep"},
        {"{{secret}}{{since}}", "s7"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.text, item, globals), c.out) << c.text;
    EXPECT_EQ(
        render_value(Value::parse(R"({"{{since}}": ["{{since}}", 2, null]})"), globals).dump(),
        R"({"{{since}}":["7",2,null]})");
}

TEST(ConnectorTemplates, ItemSelection) {
    struct Case {
        const char* doc;
        const char* path;
        const char* items;  // the selected values as a JSON array
    };
    const Case cases[] = {
        {R"([1, 2])", "$", "[1,2]"},
        {R"({"a": 1})", "$", R"([{"a":1}])"},
        {R"({"a": 1})", "", R"([{"a":1}])"},
        {R"({"rows": [1, 2]})", "$.rows", "[1,2]"},
        {R"({"data": [1, 2]})", "$.data[*]", "[1,2]"},
        {R"({"data": {"x": 1}})", "$.data[*]", "[]"},
        {R"({"other": 1})", "$.rows", "[]"},
        {R"({"result": {"items": [{"k": 1}]}})", "$.result.items", R"([{"k":1}])"},
        {R"({"result": {"one": {"k": 1}}})", " $.result.one ", R"([{"k":1}])"},
        {R"({"g": [{"r": [1, 2]}, {"r": [3]}]})", "$.g[*].r[*]", "[1,2,3]"},
    };
    for (const Case& c : cases) {
        const auto items = select_items(Value::parse(c.doc), c.path);
        EXPECT_EQ(Value(items).dump(), c.items) << c.doc << " " << c.path;
    }
}

TEST(ConnectorTemplates, LinesOfAValue) {
    const Value v =
        Value::parse(R"({"a": 1, "b": {"c": "x"}, "tags": ["p", "q"], "rows": [{"n": 1}, {"n": 2}],
                                     "e": {}})");
    EXPECT_EQ(key_value_lines(v), "a: 1\nb.c: x\nrows[0].n: 1\nrows[1].n: 2\ntags: p, q");
    EXPECT_EQ(key_value_lines(Value::parse("[1, 2]")), ": 1, 2");
    EXPECT_EQ(key_value_lines(Value("plain")), "plain");
    Value many = Value::array();
    for (int i = 0; i < 60; ++i) many.push_back(Value{{"i", i}});
    EXPECT_EQ(key_value_lines(many).find("[50]"), std::string::npos);
    EXPECT_NE(key_value_lines(many).find("[49].i: 49"), std::string::npos);
}

TEST(ConnectorTemplates, ItemTimes) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {"1714521600", kMay1},
        {" 1714521600000 ", kMay1},
        {"+1714521600", kMay1},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01", kMay1},
        {"2024-05-01T00:00:00Z", kMay1},
        {"2024-05-01T02:00:00+02:00", kMay1},
        {"2024-04-30T19:00:00-0500", kMay1},
        {"2024-05-01T00:00:00.999Z", kMay1},
        {"2024-05-01T00:00", kMay1},
        {"next week", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // Seconds that milliseconds cannot hold are no time, never a wrapped one.
        {"-9999999999999999", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"-9223372036854775", -9'223'372'036'854'775'000},
        {"999999999999-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_item_time(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace kv::connectors
