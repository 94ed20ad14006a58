#include "engine/cloud_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/keyring.h"
#include "platform/memory_keyring.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using Entries = std::map<std::string, std::string>;
constexpr const char* kOpenAiEntry = "com.kovalune.desktop.byok-openai";
constexpr const char* kAnthropicEntry = "com.kovalune.desktop.byok-anthropic";

class CloudKeys : public ::testing::Test {
  protected:
    void SetUp() override { forget_cloud_keys(); }
    void TearDown() override { forget_cloud_keys(); }
    platform::MemoryKeyring keyring;
};

TEST_F(CloudKeys, KeysAreStoredTrimmedAndAnEmptyKeyDeletes) {
    ASSERT_TRUE(set_cloud_key(keyring, "openai", "  sk-proj-abc \n"));
    EXPECT_EQ(keyring.entries(), (Entries{{kOpenAiEntry, "sk-proj-abc"}}));
    EXPECT_EQ(has_cloud_key(keyring, "openai"), "sk-proj-abc");

    ASSERT_TRUE(set_cloud_key(keyring, "openai", " \t"));
    EXPECT_TRUE(keyring.entries().empty());
    keyring.fail_reads("must not be asked");
    EXPECT_EQ(has_cloud_key(keyring, "openai"), std::nullopt);  // known at once, from the cache

    // A keyring that refuses the delete still holds the key: the call says so and the key
    // stays in use.
    keyring.fail_reads(std::nullopt);
    ASSERT_TRUE(set_cloud_key(keyring, "anthropic", "sk-ant-1"));
    keyring.fail_removes("locked");
    testing::LogCapture log;
    EXPECT_EQ(
        set_cloud_key(keyring, "anthropic", ""),
        fail("keyring: could not delete com.kovalune.desktop.byok-anthropic (status locked)"));
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), "sk-ant-1");
    EXPECT_EQ(
        log.messages(),
        (std::vector<std::string>{
            "keyring: could not delete com.kovalune.desktop.byok-anthropic (status locked)"}));
}

TEST_F(CloudKeys, OnlyTheTwoProvidersSpelledInLowerCase) {
    for (const char* provider : {"OpenAI", "Anthropic", "mistral", ""}) {
        EXPECT_EQ(set_cloud_key(keyring, provider, "sk-1"), fail("Unknown provider")) << provider;
        EXPECT_EQ(has_cloud_key(keyring, provider), std::nullopt) << provider;
    }
    EXPECT_TRUE(keyring.entries().empty());
}

TEST_F(CloudKeys, ARefusedWriteKeepsTheFormerKey) {
    ASSERT_TRUE(set_cloud_key(keyring, "anthropic", "sk-ant-old"));
    keyring.fail_writes("no Secret Service");
    EXPECT_EQ(set_cloud_key(keyring, "anthropic", "sk-ant-new"),
              fail("could not store the key in the keyring (status no Secret Service)"));
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), "sk-ant-old");
}

TEST_F(CloudKeys, AFailedReadIsAskedAgainWhileNotFoundIsRemembered) {
    ASSERT_TRUE(vault::set(keyring, kOpenAiEntry, "sk-stored"));
    keyring.fail_reads("the keyring is locked");
    testing::LogCapture log;
    EXPECT_EQ(has_cloud_key(keyring, "openai"), std::nullopt);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "cloud keys: could not read the openai key: the keyring did not "
                                  "answer (status the keyring is locked)"}));
    keyring.fail_reads(std::nullopt);
    EXPECT_EQ(has_cloud_key(keyring, "openai"), "sk-stored");  // the unlocked keyring is asked

    // An answer of "no such entry" is kept: a key written past this module is not seen.
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), std::nullopt);
    ASSERT_TRUE(vault::set(keyring, kAnthropicEntry, "sk-ant-elsewhere"));
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), std::nullopt);
    ASSERT_TRUE(vault::set(keyring, kAnthropicEntry, "   "));
    forget_cloud_keys();
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), std::nullopt);  // a blank entry is no key
}

TEST(CloudKeyCache, RemovingOneProviderKeepsTheOrderOfTheRest) {
    CloudKeyCache cache = {
        {"openai", "a"}, {"anthropic", std::nullopt}, {"openai", "b"}, {"x", "c"}};
    remove_named_entry(cache, "openai");
    EXPECT_EQ(cache, (CloudKeyCache{{"anthropic", std::nullopt}, {"x", "c"}}));
}

// The real Secret Service of tests/run_with_keyring.sh.
TEST(KeyringCloudKeys, KeysRoundTripThroughTheSecretService) {
    forget_cloud_keys();
    vault::Vault& keyring = platform::system_keyring();
    ASSERT_TRUE(set_cloud_key(keyring, "anthropic", "  sk-ant-round-trip\n"));
    forget_cloud_keys();  // as after a restart
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), "sk-ant-round-trip");
    EXPECT_EQ(vault::read(keyring, kAnthropicEntry).value(), "sk-ant-round-trip");

    ASSERT_TRUE(set_cloud_key(keyring, "anthropic", ""));
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), std::nullopt);
    forget_cloud_keys();
    EXPECT_EQ(has_cloud_key(keyring, "anthropic"), std::nullopt);
    EXPECT_EQ(vault::read(keyring, kAnthropicEntry).value(), std::nullopt);

    EXPECT_EQ(set_cloud_key(keyring, "Anthropic", "sk-ant-x"), fail("Unknown provider"));
    EXPECT_EQ(vault::read(keyring, "com.kovalune.desktop.byok-Anthropic").value(), std::nullopt);
    forget_cloud_keys();
}

}  // namespace
}  // namespace kv::engine
