// The default Settings record: the model by memory, the flags and texts that are set.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/memory.h"
#include "store/settings.h"
#include "store/settings_sample.h"

namespace kv::store {
namespace {

std::string default_model_with(std::optional<uint64_t> total) {
    platform::FixedMemory memory(total);
    platform::ScopedMemorySource scoped(memory);
    return Settings::defaults().model;
}

TEST(SettingsDefaults, ModelIsChosenByTotalMemory) {
    EXPECT_EQ(default_model_with(17'179'869'184), "Qwen3-8B-Q4_K_M.gguf");
    EXPECT_EQ(default_model_with(17'179'869'183), "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
    EXPECT_EQ(default_model_with(uint64_t{64} << 30), "Qwen3-8B-Q4_K_M.gguf");
    EXPECT_EQ(default_model_with(std::nullopt), "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
    // The reader's defaults are chosen the same way when it reads.
    platform::FixedMemory large(uint64_t{32} << 30);
    platform::ScopedMemorySource scoped(large);
    EXPECT_EQ(Settings::from_json_text("{}")->model, "Qwen3-8B-Q4_K_M.gguf");
    EXPECT_EQ(Settings::from_json_text(R"({"model": "mine.gguf"})")->model, "mine.gguf");
}

TEST(SettingsDefaults, MemInfoTotalIsReadInBytes) {
    struct Case {
        const char* meminfo;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"MemTotal:       16777216 kB\nMemFree:         1000 kB\n", uint64_t{17'179'869'184}},
        {"MemFree:  1 kB\nMemTotal: 2 kB", uint64_t{2048}},
        {"MemTotal: 2 MB\n", std::nullopt},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemFree: 1 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::meminfo_total_bytes(c.meminfo), c.bytes) << c.meminfo;
    // This machine tells its memory.
    EXPECT_GT(platform::system_memory().total_bytes().value_or(0), 0u);
}

TEST(SettingsDefaults, FlagsTextsAndEmptyMembers) {
    platform::FixedMemory memory(uint64_t{8} << 30);
    platform::ScopedMemorySource scoped(memory);
    const Settings d = Settings::defaults();
    json::Value document = json::Value::parse(d.serialize());

    std::set<std::string> true_flags, texts, nonzero_numbers;
    for (auto& [key, value] : document.items()) {
        if (value.is_boolean() && value.get<bool>()) true_flags.insert(key);
        if (value.is_string() && !value.get<std::string>().empty()) texts.insert(key);
        if (value.is_number() && value != 0) nonzero_numbers.insert(key);
    }
    EXPECT_EQ(true_flags,
              (std::set<std::string>{"readBrowserText", "excludeMessaging", "redactContacts",
                                     "meetingNotifications", "notchEnabled", "pillShowWhenIdle",
                                     "shareMemories", "shareFacts", "shareTasks", "shareNames",
                                     "shareMeetings", "reportSeen"}));
    EXPECT_EQ(texts,
              (std::set<std::string>{"model", "meetingLanguage", "morningBriefAt", "eveningBriefAt",
                                     "pillDensity", "notchPosition", "engine"}));
    // Every time is 0, and so is pillLayoutV.
    EXPECT_EQ(nonzero_numbers, (std::set<std::string>{"intervalSecs", "idleMinutes",
                                                      "rawRetentionDays", "pillPeekMins"}));
    EXPECT_EQ(d.pillModules, PillModules{});
    EXPECT_EQ(d.pillModules, PillModules::from_json_text("[]").value());
    EXPECT_FALSE(d.capturePolicy.has_value());
    EXPECT_TRUE(d.pillFree.empty());
    EXPECT_TRUE(d.signalWeights.empty());
}

TEST(SettingsDefaults, ACopySharesNothing) {
    const Settings live = testing::sample_settings();
    Settings copy = live;
    copy.excludedApps.push_back("more");
    copy.capturePolicy->forbiddenApps.clear();
    copy.signalWeights.at("owner") = json::Finite(9.0);
    copy.pillFree.front().display = "elsewhere";
    EXPECT_EQ(live, testing::sample_settings());
    EXPECT_NE(copy, live);
}

}  // namespace
}  // namespace kv::store
