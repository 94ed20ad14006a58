// Capture policy: ten members, strict kinds, defaults for what is missing, written whole.
#include "store/capture_policy.h"

#include <gtest/gtest.h>

#include "json/read_support.h"

namespace kv::store {
namespace {

TEST(CapturePolicy, ReadsGivenMembersAndDefaultsTheRest) {
    CapturePolicy only_header;
    only_header.orgId = "org-1";
    only_header.issuedAt = 1700000000000;
    CapturePolicy negative;
    negative.issuedAt = -1;
    CapturePolicy by_position;
    by_position.orgId = "org-2";
    by_position.issuedAt = 5;
    CapturePolicy lists;
    lists.requiredApps = {"code", "code", "Slack"};  // order and repeats kept
    lists.forbiddenUrlPatterns = {"*.bank.example"};

    struct Case {
        const char* text;
        CapturePolicy expected;
    };
    const Case cases[] = {
        {"{}", CapturePolicy{}},
        {R"({"OrgId": "x", "org_id": "y", "extra": [{"deep": null}]})", CapturePolicy{}},
        {R"({"orgId": "org-1", "issuedAt": 1700000000000})", only_header},
        {R"({"issuedAt": -1})", negative},
        {R"(["org-2", 5])", by_position},
        {R"({"requiredApps": ["code", "code", "Slack"], "forbiddenUrlPatterns": ["*.bank.example"]})",
         lists},
    };
    for (const auto& c : cases) testing::expect_read_both_ways(c.text, c.expected);
}

TEST(CapturePolicy, RefusesNullsConversionsAndOutOfRangeTimes) {
    struct Case {
        const char* text;
        const char* as_text;
        const char* as_value;
    };
    const Case cases[] = {
        {R"({"note": null})", "invalid type: null, expected a string",
         "invalid type: null, expected a string"},
        {R"({"requiredApps": null})", "invalid type: null, expected a sequence",
         "invalid type: null, expected a sequence"},
        {R"({"forbiddenApps": ["a", 1]})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `1`, expected a string"},
        {R"({"allowTrainingUpload": 1})", "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"issuedAt": 1e3})", "invalid type: floating point `1000.0`, expected i64",
         "invalid type: floating point `1000.0`, expected i64"},
        {R"({"issuedAt": 5.0})", "invalid type: floating point `5.0`, expected i64",
         "invalid type: floating point `5.0`, expected i64"},
        {R"({"issuedAt": "5"})", "invalid type: string \"5\", expected i64",
         "invalid type: string \"5\", expected i64"},
        {R"({"issuedAt": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"issuedAt": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64",
         "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {R"({"orgId": "a", "orgId": "a"})", "duplicate field `orgId`", "ok"},
        {R"(["", 0, [], [], [], [], "", false, false, "", "surplus"])", "trailing characters",
         "invalid length 11, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct CapturePolicy",
         "invalid type: integer `7`, expected struct CapturePolicy"},
    };
    for (const auto& c : cases)
        testing::expect_outcomes<CapturePolicy>(c.text, c.as_text, c.as_value);
    // In a command's argument a repeated key reads its later value.
    auto later =
        CapturePolicy::from_json_value(json::Value::parse(R"({"orgId": "a", "orgId": "b"})"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->orgId, "b");
}

TEST(CapturePolicy, WritesAllTenMembersAndReadsThemBack) {
    EXPECT_EQ(
        CapturePolicy{}.serialize(),
        R"({"orgId":"","issuedAt":0,"requiredApps":[],"requiredUrlPatterns":[],"forbiddenApps":[],)"
        R"("forbiddenUrlPatterns":[],"note":"","allowTrainingUpload":false,)"
        R"("allowPublicConnectors":false,"defaultVisibility":""})");

    CapturePolicy policy{"org \"A\"",
                         -42,
                         {"code"},
                         {"*.corp.example/*"},
                         {"keepass", "1password"},
                         {"*bank*"},
                         "Work\nonly \xE2\x9C\x93",
                         true,
                         false,
                         "department"};
    auto back = CapturePolicy::from_json_text(policy.serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, policy);
    EXPECT_EQ(CapturePolicy::field_from_name("defaultVisibility"), 10);
    EXPECT_EQ(CapturePolicy::field_from_name("defaultvisibility"), std::nullopt);
}

}  // namespace
}  // namespace kv::store
