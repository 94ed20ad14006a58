// Writing the Settings document: the stored compact form, the indented diagnostics form, and
// reading every field back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/memory.h"
#include "store/settings.h"
#include "store/settings_sample.h"

namespace kv::store {
namespace {

class SettingsWrite : public ::testing::Test {
  protected:
    platform::FixedMemory memory_{uint64_t{8} << 30};
    platform::ScopedMemorySource scoped_{memory_};
};

TEST_F(SettingsWrite, TheStoredFormOfTheDefaults) {
    EXPECT_EQ(
        Settings::defaults().serialize(),
        R"({"intervalSecs":5,"idleMinutes":5,"excludedApps":[],"excludedUrlPatterns":[],)"
        R"("readBrowserText":true,"excludeMessaging":true,"excludeEmail":false,"onboardingDone":false,)"
        R"("redactContacts":true,"model":"Qwen3-4B-Instruct-2507-Q4_K_M.gguf","trustedBuild":"",)"
        R"("indexFolders":[],"indexFiles":false,"keepAudio":false,"markdownFolder":"",)"
        R"("contributeLabels":false,"testerToken":"","labelsLastSentAt":0,"backupEnabled":false,)"
        R"("backupFolder":"","lastBackupAt":0,"meetingLanguage":"auto","calendarEnabled":false,)"
        R"("notionEnabled":false,"notionParentPage":"","notionLastSyncAt":0,"rawRetentionDays":30,)"
        R"("meetingNotifications":true,"mailEnabled":false,"mailMemories":false,"contactsEnabled":false,)"
        R"("contactsLastSyncAt":0,"clipboardEnabled":false,"morningBriefAt":"07:00","eveningBriefAt":"19:00",)"
        R"("notchEnabled":true,"pillHideInShares":false,"pillShowWhenIdle":true,"pillIdleSet":false,)"
        R"("pillFree":[],"pillModules":{"status":true,"timer":true,"moments":true,"next":true,"ask":true,)"
        R"("stop":true,"summary":true,"peek":true,"agenda":true,"brief":true,"live":true,"recall":true,)"
        R"("recap":true},"pillPeekMins":20,"pillDensity":"regular","pillGreeted":false,"pillLayoutV":0,)"
        R"("thoughtCheckEnabled":false,"diarizeEnabled":false,"screenshotsEnabled":false,)"
        R"("autoListenCalls":false,"notchPosition":"top-center","notchPositionChosen":false,)"
        R"("notchHiddenUntil":0,"notchHiddenMeeting":0,"displayName":"","purposeWhy":"","purposeHow":[],)"
        R"("signalWeights":{},"workApps":[],"workUrlPatterns":[],"workScopeConfirmed":false,)"
        R"("capturePolicy":null,"shareMemories":true,"shareFacts":true,"shareTasks":true,"shareNames":true,)"
        R"("shareMeetings":true,"reportSeen":true,"engine":"quobel","cloudWriteModel":"","cloudAskModel":"",)"
        R"("aboutMe":"","recallShortcut":"","dictateShortcut":"","orgConsentAt":0,"syncNotBefore":0})");
}

TEST_F(SettingsWrite, NumbersAndTextsOfTheStoredForm) {
    const std::string text = testing::sample_settings().serialize();
    const std::string expected_parts[] = {
        R"("intervalSecs":18446744073709551615,"idleMinutes":0,)",
        R"("pillFree":[{"display":"display-HDMI-1","x":100.0,"y":50.5,"anchorX":"right","anchorY":"bottom"},)"
        R"({"display":"display-0-0","x":-0.25,"y":3.0,"anchorX":"left","anchorY":"top"}])",
        R"("signalWeights":{"":3.0,"big":1e300,"owner":-2.5,"recency":0.1})",
        R"("notchHiddenMeeting":-9223372036854775808,)",
        R"("indexFolders":["/home/ann/Docs","C:\\Users\\Ann\\Notes"])",
        "\"purposeWhy\":\"Line one\\nline two\\ttabbed \\\\ backslash \\\"quoted\\\" \\u0001 "
        "bell\x7f\"",
        "\"displayName\":\"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"",  // UTF-8, not
                                                                                     // escapes
        R"("aboutMe":"I write \"code\".\r\nMostly.")",
        R"("capturePolicy":{"orgId":"org-1","issuedAt":1700000000006,"requiredApps":["code"],)"
        R"("requiredUrlPatterns":["*.corp/*"],"forbiddenApps":["steam"],"forbiddenUrlPatterns":["*poker*"],)"
        R"("note":"Note \"n\"","allowTrainingUpload":true,"allowPublicConnectors":true,"defaultVisibility":"team"},)",
    };
    for (const auto& part : expected_parts) EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST_F(SettingsWrite, EveryFieldReadsBack) {
    const Settings sample = testing::sample_settings();
    // The sample differs from the defaults in every one of the 75 members, so the round trip
    // covers them all.
    json::Value defaults = json::Value::parse(Settings::defaults().serialize());
    json::Value written = json::Value::parse(sample.serialize());
    ASSERT_EQ(written.size(), 75u);
    for (auto& [key, value] : written.items()) EXPECT_NE(value, defaults.at(key)) << key;

    auto from_text = Settings::from_json_text(sample.serialize());
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, sample);
    auto from_value = Settings::from_json_value(written);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, sample);
    auto from_indented = Settings::from_json_text(sample.diagnostics_text());
    ASSERT_TRUE(from_indented) << from_indented.error();
    EXPECT_EQ(from_indented->purposeWhy, sample.purposeWhy);
}

TEST_F(SettingsWrite, TheIndentedFormForDiagnostics) {
    const std::string text = Settings::defaults().diagnostics_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 91);
    EXPECT_TRUE(text.starts_with(
        "{\n  \"intervalSecs\": 5,\n  \"idleMinutes\": 5,\n  \"excludedApps\": [],\n"));
    EXPECT_NE(text.find("  \"pillModules\": {\n    \"status\": true,\n    \"timer\": true,\n"),
              std::string::npos);
    EXPECT_NE(text.find("    \"recap\": true\n  },\n  \"pillPeekMins\": 20,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"signalWeights\": {},\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"capturePolicy\": null,\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n  \"syncNotBefore\": 0\n}"));

    // Nested lists one element a line; the secrets only as "(set)".
    const Settings sample = testing::sample_settings();
    const std::string shown = sample.diagnostics_text();
    EXPECT_NE(shown.find("  \"excludedApps\": [\n    \"Signal\",\n    \"Signal\",\n    \"1Password "
                         "\\\"7\\\"\"\n  ],\n"),
              std::string::npos);
    EXPECT_NE(shown.find("\"testerToken\": \"(set)\""), std::string::npos);
    EXPECT_NE(shown.find("\"notionParentPage\": \"(set)\""), std::string::npos);
    EXPECT_EQ(shown.find(sample.testerToken), std::string::npos);
    EXPECT_EQ(shown.find(sample.notionParentPage), std::string::npos);
    // Empty ones stay empty; the writer itself hides nothing.
    EXPECT_NE(text.find("\"testerToken\": \"\""), std::string::npos);
    const std::string indented = json::to_text(sample, 2);
    EXPECT_NE(indented.find(sample.testerToken), std::string::npos);
}

}  // namespace
}  // namespace kv::store
