// Reading the Settings document: the stored text and the update_settings argument.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/read_support.h"
#include "platform/memory.h"
#include "store/settings.h"
#include "store/settings_sample.h"

namespace kv::store {
namespace {

using testing::text_outcome;
using testing::value_outcome;

class SettingsRead : public ::testing::Test {
protected:
    // A machine with 8 GiB: every default record chooses the same model.
    platform::FixedMemory memory_{uint64_t{8} << 30};
    platform::ScopedMemorySource scoped_{memory_};
};

Settings with(const std::function<void(Settings&)>& change) {
    Settings s = Settings::defaults();
    change(s);
    return s;
}

TEST_F(SettingsRead, GivenKeysAreReadAndEveryOtherFieldIsItsDefault) {
    struct Case {
        const char* text;
        Settings expected;
    };
    const Case cases[] = {
        {"{}", Settings::defaults()},
        {"[]", Settings::defaults()},
        {R"({"unknown": 1, "unknown": [2], "IntervalSecs": 9, "interval_secs": 9})", Settings::defaults()},
        {R"({"intervalSecs": 7})", with([](Settings& s) { s.intervalSecs = 7; })},
        {R"({"interval\u0053ecs": 7})", with([](Settings& s) { s.intervalSecs = 7; })},
        // Kinds and ranges are checked, meanings are not.
        {R"({"intervalSecs": 0, "rawRetentionDays": -1, "morningBriefAt": "soon", "notchPosition": "nowhere"})",
         with([](Settings& s) {
             s.intervalSecs = 0;
             s.rawRetentionDays = -1;
             s.morningBriefAt = "soon";
             s.notchPosition = "nowhere";
         })},
        {R"({"capturePolicy": null})", Settings::defaults()},
        {R"({"capturePolicy": {"orgId": "o"}})", with([](Settings& s) { s.capturePolicy.emplace();
             s.capturePolicy->orgId = "o"; })},
        {R"({"signalWeights": {"a": 1, "a": 2.5}})", with([](Settings& s) { s.signalWeights = {{"a", json::Finite(2.5)}}; })},
        {R"({"pillFree": [{"display": "d", "x": 100, "anchorX": "right", "width": 200}, []]})",
         with([](Settings& s) { s.pillFree = {{"d", 100.0, 0.0, "right", "top"}, PillSpot{}}; })},
        {R"({"pillModules": [false]})", with([](Settings& s) { s.pillModules.status = false; })},
        {R"([7, 8, ["a"]])", with([](Settings& s) {
             s.intervalSecs = 7;
             s.idleMinutes = 8;
             s.excludedApps = {"a"};
         })},
    };
    for (const auto& c : cases) testing::expect_read_both_ways(c.text, c.expected);
}

TEST_F(SettingsRead, RefusalsNameTheFirstBadValue) {
    struct Case {
        const char* text;
        const char* as_text;   // the stored row (before its place)
        const char* as_value;  // the update_settings argument
    };
    const Case cases[] = {
        {"\"x\"", "invalid type: string \"x\", expected struct Settings",
         "invalid type: string \"x\", expected struct Settings"},
        {"5", "invalid type: integer `5`, expected struct Settings", "invalid type: integer `5`, expected struct Settings"},
        {"true", "invalid type: boolean `true`, expected struct Settings",
         "invalid type: boolean `true`, expected struct Settings"},
        {"null", "invalid type: null, expected struct Settings", "invalid type: null, expected struct Settings"},
        {R"({"model": 5})", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string"},
        {R"({"intervalSecs": 7.0})", "invalid type: floating point `7.0`, expected u64",
         "invalid type: floating point `7.0`, expected u64"},
        {R"({"intervalSecs": "7"})", "invalid type: string \"7\", expected u64",
         "invalid type: string \"7\", expected u64"},
        {R"({"idleMinutes": -1})", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u64"},
        {R"({"pillPeekMins": 4294967296})", "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"lastBackupAt": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"readBrowserText": 1})", "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"readBrowserText": null})", "invalid type: null, expected a boolean",
         "invalid type: null, expected a boolean"},
        {R"({"excludedApps": null})", "invalid type: null, expected a sequence",
         "invalid type: null, expected a sequence"},
        {R"({"excludedApps": ["a", 2]})", "invalid type: integer `2`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {R"({"pillFree": null})", "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
        {R"({"pillFree": [5]})", "invalid type: integer `5`, expected struct PillSpot",
         "invalid type: integer `5`, expected struct PillSpot"},
        {R"({"pillModules": null})", "invalid type: null, expected struct PillModules",
         "invalid type: null, expected struct PillModules"},
        {R"({"signalWeights": []})", "invalid type: sequence, expected a map", "invalid type: sequence, expected a map"},
        {R"({"signalWeights": {"a": "x"}})", "invalid type: string \"x\", expected f64",
         "invalid type: string \"x\", expected f64"},
        {R"({"capturePolicy": "x"})", "invalid type: string \"x\", expected struct CapturePolicy",
         "invalid type: string \"x\", expected struct CapturePolicy"},
        {R"({"capturePolicy": 0})", "invalid type: integer `0`, expected struct CapturePolicy",
         "invalid type: integer `0`, expected struct CapturePolicy"},
        // In text a repeat is refused, whatever the values; a parsed object keeps the later one.
        {R"({"intervalSecs": 7, "intervalSecs": 7})", "duplicate field `intervalSecs`", "ok"},
        {R"({"capturePolicy": null, "capturePolicy": null})", "duplicate field `capturePolicy`", "ok"},
        // Text reports the first bad value written, a parsed object the first by key order.
        {R"({"pillDensity": 5, "idleMinutes": "x"})", "invalid type: integer `5`, expected a string",
         "invalid type: string \"x\", expected u64"},
        {R"({"intervalSecs": 7,})", "trailing comma", "(not JSON)"},
        {R"({"intervalSecs": 7} x)", "trailing characters", "(not JSON)"},
        {R"({"unknown": [1, }})", "expected value", "(not JSON)"},
        {"", "EOF while parsing a value", "(not JSON)"},
        {" \n ", "EOF while parsing a value", "(not JSON)"},
    };
    for (const auto& c : cases) testing::expect_outcomes<Settings>(c.text, c.as_text, c.as_value);
    // A repeated key in the argument reads as its later value.
    auto later = Settings::from_json_value(json::Value::parse(R"({"intervalSecs": 7, "intervalSecs": 9})"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->intervalSecs, 9u);
}

TEST_F(SettingsRead, TheArrayFormFillsEveryFieldByPositionAndNoMore) {
    // The sample's 75 values, in declaration order, as one array.
    const Settings sample = testing::sample_settings();
    nlohmann::ordered_json members = nlohmann::ordered_json::parse(sample.serialize());
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (auto& [key, value] : members.items()) values.push_back(value);
    ASSERT_EQ(values.size(), 75u);

    auto from_text = Settings::from_json_text(values.dump());
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, sample);
    auto from_value = Settings::from_json_value(json::Value::parse(values.dump()));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, sample);

    values.push_back(true);
    EXPECT_EQ(text_outcome(Settings::from_json_text(values.dump())), "trailing characters");
    EXPECT_EQ(value_outcome(Settings::from_json_value(json::Value::parse(values.dump()))),
              "invalid length 76, expected fewer elements in array");
    // null stands for no missing field: only capturePolicy (61st) accepts it.
    EXPECT_EQ(text_outcome(Settings::from_json_text("[null]")), "invalid type: null, expected u64");
}

TEST_F(SettingsRead, UnknownValuesNestedDeepAreSkipped) {
    constexpr size_t kDepth = 100'000;
    std::string deep = R"({"intervalSecs": 7, "layout": )";
    for (size_t i = 0; i < kDepth; ++i) deep += i % 2 ? "[" : R"({"a":)";
    for (size_t i = kDepth; i-- > 0;) deep += i % 2 ? "]" : "}";
    deep += "}";
    auto from_text = Settings::from_json_text(deep);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(from_text->intervalSecs, 7u);
    auto from_value = Settings::from_json_value(json::Value::parse(deep));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(from_value->intervalSecs, 7u);

    // Malformed, it ends the reading: one closing bracket less leaves the document open.
    deep.erase(deep.size() - 2, 1);
    EXPECT_EQ(text_outcome(Settings::from_json_text(deep)), "EOF while parsing an object");
}

}  // namespace
}  // namespace kv::store
