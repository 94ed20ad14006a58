// Reading the Settings document: the stored text and the update_settings argument.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/read_support.h"
#include "platform/memory.h"
#include "store/settings.h"
#include "store/settings_salvage.h"
#include "store/settings_sample.h"

namespace kv::store {
namespace {

using testing::text_outcome;
using testing::value_outcome;

}  // namespace

// A fault as a failure shows it.
void PrintTo(const SettingsFault& fault, std::ostream* out) {
    *out << "{" << fault.key << " | " << fault.error << " | " << fault.kept << "}";
}

namespace {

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
        {R"({"unknown": 1, "unknown": [2], "IntervalSecs": 9, "interval_secs": 9})",
         Settings::defaults()},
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
        {R"({"capturePolicy": {"orgId": "o"}})", with([](Settings& s) {
             s.capturePolicy.emplace();
             s.capturePolicy->orgId = "o";
         })},
        {R"({"signalWeights": {"a": 1, "a": 2.5}})", with([](Settings& s) {
             s.signalWeights = {{"a", json::Finite(2.5)}};
         })},
        {R"({"pillFree": [{"display": "d", "x": 100, "anchorX": "right", "width": 200}, []]})",
         with([](Settings& s) {
             s.pillFree = {{"d", 100.0, 0.0, "right", "top"}, PillSpot{}};
         })},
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
        {"5", "invalid type: integer `5`, expected struct Settings",
         "invalid type: integer `5`, expected struct Settings"},
        {"true", "invalid type: boolean `true`, expected struct Settings",
         "invalid type: boolean `true`, expected struct Settings"},
        {"null", "invalid type: null, expected struct Settings",
         "invalid type: null, expected struct Settings"},
        {R"({"model": 5})", "invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a string"},
        {R"({"intervalSecs": 7.0})", "invalid type: floating point `7.0`, expected u64",
         "invalid type: floating point `7.0`, expected u64"},
        {R"({"intervalSecs": "7"})", "invalid type: string \"7\", expected u64",
         "invalid type: string \"7\", expected u64"},
        {R"({"idleMinutes": -1})", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u64"},
        {R"({"pillPeekMins": 4294967296})", "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"lastBackupAt": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"readBrowserText": 1})", "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"readBrowserText": null})", "invalid type: null, expected a boolean",
         "invalid type: null, expected a boolean"},
        {R"({"excludedApps": null})", "invalid type: null, expected a sequence",
         "invalid type: null, expected a sequence"},
        {R"({"excludedApps": ["a", 2]})", "invalid type: integer `2`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {R"({"pillFree": null})", "invalid type: null, expected a sequence",
         "invalid type: null, expected a sequence"},
        {R"({"pillFree": [5]})", "invalid type: integer `5`, expected struct PillSpot",
         "invalid type: integer `5`, expected struct PillSpot"},
        {R"({"pillModules": null})", "invalid type: null, expected struct PillModules",
         "invalid type: null, expected struct PillModules"},
        {R"({"signalWeights": []})", "invalid type: sequence, expected a map",
         "invalid type: sequence, expected a map"},
        {R"({"signalWeights": {"a": "x"}})", "invalid type: string \"x\", expected f64",
         "invalid type: string \"x\", expected f64"},
        {R"({"capturePolicy": "x"})", "invalid type: string \"x\", expected struct CapturePolicy",
         "invalid type: string \"x\", expected struct CapturePolicy"},
        {R"({"capturePolicy": 0})", "invalid type: integer `0`, expected struct CapturePolicy",
         "invalid type: integer `0`, expected struct CapturePolicy"},
        // In text a repeat is refused, whatever the values; a parsed object keeps the later one.
        {R"({"intervalSecs": 7, "intervalSecs": 7})", "duplicate field `intervalSecs`", "ok"},
        {R"({"capturePolicy": null, "capturePolicy": null})", "duplicate field `capturePolicy`",
         "ok"},
        // Text reports the first bad value written, a parsed object the first by key order.
        {R"({"pillDensity": 5, "idleMinutes": "x"})",
         "invalid type: integer `5`, expected a string",
         "invalid type: string \"x\", expected u64"},
        {R"({"intervalSecs": 7,})", "trailing comma", "(not JSON)"},
        {R"({"intervalSecs": 7} x)", "trailing characters", "(not JSON)"},
        {R"({"unknown": [1, }})", "expected value", "(not JSON)"},
        {"", "EOF while parsing a value", "(not JSON)"},
        {" \n ", "EOF while parsing a value", "(not JSON)"},
    };
    for (const auto& c : cases) testing::expect_outcomes<Settings>(c.text, c.as_text, c.as_value);
    // A repeated key in the argument reads as its later value.
    auto later =
        Settings::from_json_value(json::Value::parse(R"({"intervalSecs": 7, "intervalSecs": 9})"));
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

// The stored row read as far as it reads: one bad field costs its own value, never the rest,
// and above all never the lists of what is not to be captured.
TEST_F(SettingsRead, AStoredDocumentKeepsEveryFieldThatReads) {
    struct Case {
        const char* text;
        Settings expected;
        std::vector<SettingsFault> faults;
    };
    const Settings excluding = with([](Settings& s) {
        s.excludedApps = {"Signal", "KeePassXC"};
        s.excludedUrlPatterns = {"*bank*"};
    });
    auto excluding_and = [&](const std::function<void(Settings&)>& change) {
        Settings s = excluding;
        change(s);
        return s;
    };
    constexpr const char* kLists =
        R"("excludedApps": ["Signal", "KeePassXC"], "excludedUrlPatterns": ["*bank*"])";
    auto doc = [&](std::string rest) { return std::string("{") + kLists + ", " + rest + "}"; };
    const std::string five = doc(R"("intervalSecs": "five", "idleMinutes": 9)");
    const std::string two_bad =
        doc(R"("readBrowserText": 1, "displayName": "Ada", "pillModules": null)");
    const std::string twice = doc(R"("intervalSecs": 7, "intervalSecs": 9)");
    const std::string nested_twice = doc(R"("pillModules": {"live": false, "live": false})");
    const std::string weights = doc(R"("signalWeights": {"a": 1, "a": 2}, "engine": 3)");
    const std::string bad_entry =
        R"({"excludedApps": ["Signal", 2, "KeePassXC", null], "workApps": {}})";
    const std::string policy =
        R"({"capturePolicy": {"orgId": "acme", "issuedAt": 1.5, "forbiddenApps": ["Slack", false], "note": "n"}})";
    const std::string array_form = R"([7, "x", ["Signal"]])";
    const Case cases[] = {
        {five.c_str(),
         excluding_and([](Settings& s) { s.idleMinutes = 9; }),
         {{"intervalSecs", "invalid type: string \"five\", expected u64", "the default"}}},
        {two_bad.c_str(),
         excluding_and([](Settings& s) { s.displayName = "Ada"; }),
         {{"pillModules", "invalid type: null, expected struct PillModules", "the default"},
          {"readBrowserText", "invalid type: integer `1`, expected a boolean", "the default"}}},
        {twice.c_str(),
         excluding_and([](Settings& s) { s.intervalSecs = 9; }),
         {{"intervalSecs", "duplicate field `intervalSecs`", "the later value"}}},
        {nested_twice.c_str(),
         excluding_and([](Settings& s) { s.pillModules.live = false; }),
         {{"pillModules", "duplicate field `live`", "the later value"}}},
        {weights.c_str(),
         excluding_and([](Settings& s) {
             s.signalWeights = {{"a", json::Finite(2.0)}};
         }),
         {{"engine", "invalid type: integer `3`, expected a string", "the default"}}},
        // A list keeps the entries that are texts.
        {bad_entry.c_str(),
         excluding_and([](Settings& s) { s.excludedUrlPatterns.clear(); }),
         {{"excludedApps", "invalid type: integer `2`, expected a string", "2 of 4 entries"},
          {"workApps", "invalid type: map, expected a sequence", "the default"}}},
        // A policy keeps the members that read, its never-capture list first of all.
        {policy.c_str(),
         with([](Settings& s) {
             s.capturePolicy.emplace();
             s.capturePolicy->orgId = "acme";
             s.capturePolicy->forbiddenApps = {"Slack"};
             s.capturePolicy->note = "n";
         }),
         {{"capturePolicy.forbiddenApps", "invalid type: boolean `false`, expected a string",
           "1 of 2 entries"},
          {"capturePolicy.issuedAt", "invalid type: floating point `1.5`, expected i64",
           "the default"}}},
        {array_form.c_str(),
         with([](Settings& s) {
             s.intervalSecs = 7;
             s.excludedApps = {"Signal"};
         }),
         {{"idleMinutes", "invalid type: string \"x\", expected u64", "the default"}}},
        // Nothing to keep.
        {"not json",
         Settings::defaults(),
         {{"", "expected ident at line 1 column 2", "the defaults"}}},
        // Not JSON as a whole: the members that parse on their own are read.
        {R"({"excludedApps": ["Signal"],})",
         with([](Settings& s) { s.excludedApps = {"Signal"}; }),
         {{"", "trailing comma at line 1 column 29", "the members that read"}}},
        {R"({"excludedApps": ["Signal", "KeePassXC"], "excludedUrlPatterns": ["*bank*"], "intervalSecs": 7x})",
         excluding,
         {{"", "expected `,` or `}` at line 1 column 95", "the members that read"}}},
        {R"({"excludedApps": ["Signal", "KeePassXC"], "excludedUrlPatterns": ["*bank*"], "aboutMe": "cut)",
         excluding,
         {{"", "EOF while parsing a string at line 1 column 92", "the members that read"}}},
        {"[1] x",
         Settings::defaults(),
         {{"", "trailing characters at line 1 column 5", "the defaults"}}},
        {"5",
         Settings::defaults(),
         {{"", "invalid type: integer `5`, expected struct Settings at line 1 column 1",
           "the defaults"}}},
        // A sound document has no faults.
        {R"({"excludedApps": ["Signal", "KeePassXC"], "excludedUrlPatterns": ["*bank*"]})",
         excluding,
         {}},
    };
    for (const auto& c : cases) {
        const SalvagedSettings read = salvage_settings_text(c.text);
        EXPECT_EQ(read.settings, c.expected) << c.text;
        EXPECT_EQ(read.faults, c.faults) << c.text;
    }
}

// Whether the never-capture lists were lost with a document that did not read: capture must then
// wait for the user instead of resuming for the programs they excluded.
TEST_F(SettingsRead, ANeverCaptureListThatCouldNotBeReadIsNamed) {
    struct Case {
        const char* text;
        std::optional<std::string> lost;
    };
    const Case cases[] = {
        {R"({"excludedApps": ["Signal"], "excludedUrlPatterns": ["*bank*"]})", std::nullopt},
        {R"({"excludedApps": ["Signal"], "intervalSecs": 7x})", std::nullopt},
        {R"({"excludedApps": ["Signal", 2]})", std::nullopt},  // no name was lost
        {R"({"intervalSecs": "five"})", std::nullopt},
        {"not json", std::nullopt},  // names neither list: nothing of them was lost
        {R"({"excludedApps": "Signal"})",
         "field `excludedApps`: invalid type: string \"Signal\", expected a sequence"},
        {R"({"intervalSecs": 7, "excludedUrlPatterns": ["*bank*", "*pay)",
         "field `excludedUrlPatterns` could not be read"},
        {R"({"excludedApps": ["Signal"] "excludedUrlPatterns": []})",
         "field `excludedApps` could not be read"},
        // Lists that parsed were read, empty as the program writes them or not, whatever other
        // field is faulty.
        {R"({"intervalSecs": "five", "excludedApps": [], "excludedUrlPatterns": []})",
         std::nullopt},
        {R"({"intervalSecs": 7, "excludedApps": [], "excludedUrlPatterns": [], "aboutMe": "cut)",
         std::nullopt},
        {R"({"excludedUrlPatterns": [], "excludedApps": ["Signal", "KeeP)",
         "field `excludedApps` could not be read"},
        {R"(garbage{"excludedApps": ["Signal"], "excludedUrlPatterns": []})",
         "field `excludedApps` could not be read"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(privacy_lists_lost(c.text, salvage_settings_text(c.text)), c.lost) << c.text;
}

// The fields that fell back, as the status line names them.
TEST_F(SettingsRead, TheFieldsThatFellBackAreNamed) {
    struct Case {
        const char* text;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {R"({"intervalSecs": 7})", std::nullopt},
        {R"({"intervalSecs": "five", "excludedApps": []})", "field `intervalSecs`"},
        {R"({"intervalSecs": "five", "notchPosition": 3, "intervalSecs": "six"})",
         "fields `intervalSecs`, `notchPosition`"},
        {R"({"intervalSecs": 7, "aboutMe": "cut)", "part of the document"},
        {"not json", "the whole document"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fallen_back_fields(salvage_settings_text(c.text)), c.named) << c.text;
}

// The user's text as it may be shown again: the secret values hidden, even in a text cut short.
TEST_F(SettingsRead, TheSecretValuesOfAStoredTextAreHidden) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {R"x({"testerToken": "tok-123", "excludedApps": ["Sig)x",
         R"x({"testerToken": "(set)", "excludedApps": ["Sig)x"},
        {R"x({"notionParentPage" : "p\"ag,e", "intervalSecs": 7})x",
         R"x({"notionParentPage" : "(set)", "intervalSecs": 7})x"},
        {R"x({"excludedApps": ["A"], "testerToken": "tok-cut)x",
         R"x({"excludedApps": ["A"], "testerToken": "(set)")x"},
        {R"x({"testerToken": 12345})x", R"x({"testerToken": "(set)"})x"},
        {R"x({"displayName": "testerToken"})x", R"x({"displayName": "testerToken"})x"},
    };
    for (const Case& c : cases) EXPECT_EQ(hide_secret_values(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace kv::store
