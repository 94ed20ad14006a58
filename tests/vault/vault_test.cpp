#include "vault/vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/memory_keyring.h"
#include "support/log_capture.h"

namespace kv::vault {
namespace {

using ::testing::ElementsAre;

TEST(Vault, ReadTrimsAndTreatsBlankAsMissing) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},         {"secret", "secret"}, {"  secret\r\n", "secret"},
        {"\t two words \u00a0", "two words"}, {"", std::nullopt},   {" \n\t\u3000", std::nullopt},
    };
    for (const auto& c : cases) {
        platform::MemoryKeyring keyring;
        if (c.stored) {
            ASSERT_TRUE(keyring.write("com.kovalune.desktop.test", *c.stored));
        }
        auto value = read(keyring, "com.kovalune.desktop.test");
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, c.read) << c.stored.value_or("(none)");
        EXPECT_EQ(get(keyring, "com.kovalune.desktop.test"), c.read);
    }
}

TEST(Vault, ErrorsOfReadWriteAndDelete) {
    platform::MemoryKeyring keyring;
    ASSERT_TRUE(keyring.write("com.kovalune.desktop.bytes", std::string("\xff\xfe key", 6)));
    EXPECT_EQ(read(keyring, "com.kovalune.desktop.bytes").error(), "the keyring item is not text");
    EXPECT_EQ(get(keyring, "com.kovalune.desktop.bytes"), std::nullopt);

    keyring.fail_reads("locked");
    EXPECT_EQ(read(keyring, "com.kovalune.desktop.bytes").error(),
              "the keyring did not answer (status locked)");
    EXPECT_EQ(get(keyring, "com.kovalune.desktop.bytes"), std::nullopt);

    keyring.fail_writes("no such collection");
    EXPECT_EQ(set(keyring, kBackupEntry, "pass").error(),
              "could not store the key in the keyring (status no such collection)");

    testing::LogCapture log;
    keyring.fail_removes("the keyring is locked");
    EXPECT_EQ(
        remove(keyring, kBackupEntry).error(),
        "keyring: could not delete com.kovalune.desktop.backup (status the keyring is locked)");
    EXPECT_THAT(log.messages(), ElementsAre("keyring: could not delete com.kovalune.desktop.backup "
                                            "(status the keyring is locked)"));
}

TEST(Vault, WriteReplacesAndDeleteOfMissingEntryIsQuiet) {
    platform::MemoryKeyring keyring;
    ASSERT_TRUE(set(keyring, kNotionEntry, "first"));
    ASSERT_TRUE(set(keyring, kNotionEntry, "second"));
    EXPECT_EQ(read(keyring, kNotionEntry).value(), std::optional<std::string>("second"));
    EXPECT_EQ(keyring.entries().size(), 1u);

    testing::LogCapture log;
    EXPECT_TRUE(remove(keyring, kNotionEntry));
    EXPECT_TRUE(remove(keyring, kNotionEntry));
    EXPECT_EQ(read(keyring, kNotionEntry).value(), std::nullopt);
    EXPECT_TRUE(log.messages().empty());
}

TEST(Vault, EntryNames) {
    EXPECT_EQ(connector_entry("gmail"), "com.kovalune.desktop.connector.gmail");
    EXPECT_EQ(byok_entry("anthropic"), "com.kovalune.desktop.byok-anthropic");
}

TEST(Vault, RandomBytesHaveTheAskedLengthAndDiffer) {
    EXPECT_TRUE(random_bytes(0).empty());
    std::set<std::vector<uint8_t>> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = random_bytes(32);
        ASSERT_EQ(bytes.size(), 32u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(random_bytes(24).size(), 24u);
}

}  // namespace
}  // namespace kv::vault
