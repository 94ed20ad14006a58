// The vault on the real Secret Service of a D-Bus session (gnome-keyring-daemon, unlocked),
// which tests/run_with_keyring.sh provides for the suites whose names start with "Keyring".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/keyring.h"
#include "support/log_capture.h"
#include "vault/child_process.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::vault {
namespace {

using ::testing::HasSubstr;

std::string test_entry(const char* what) {
    return fmt::format("com.kovalune.desktop.test.{}.{}", what, getpid());
}

// The items that the keyring holds for an entry, as secret-tool lists them.
std::string items_of(const std::string& name) {
    return testing::run_child({"secret-tool", "search", "--all", "target", name}).output;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(KeyringSecretService, EntriesAreWrittenReadReplacedAndDeleted) {
    Vault& keyring = platform::system_keyring();
    const std::string name = test_entry("entry");
    EXPECT_EQ(read(keyring, name).value(), std::nullopt);

    ASSERT_TRUE(set(keyring, name, "  first value\n"));
    EXPECT_EQ(read(keyring, name).value(), std::optional<std::string>("first value"));
    ASSERT_TRUE(set(keyring, name, "second"));
    EXPECT_EQ(read(keyring, name).value(), std::optional<std::string>("second"));

    std::string items = items_of(name);
    EXPECT_EQ(count_of(items, "[/"), 1) << items;
    EXPECT_THAT(items, HasSubstr("attribute.user = kovalune"));
    EXPECT_THAT(items, HasSubstr("attribute.comment = Kovalune (native)"));
    EXPECT_THAT(items, HasSubstr("label = " + name));
    auto secrets = [](std::vector<std::string> call) {
        std::vector<std::string> argv = {"dbus-send", "--session", "--dest=org.freedesktop.secrets",
                                         "--print-reply", "/org/freedesktop/secrets"};
        argv.insert(argv.end(), call.begin(), call.end());
        return testing::run_child(argv).output;
    };
    std::string alias = secrets({"org.freedesktop.Secret.Service.ReadAlias", "string:default"});
    std::string found = secrets(
        {"org.freedesktop.Secret.Service.SearchItems", "dict:string:string:target," + name});
    auto collection = alias.substr(alias.find("object path \"") + 13);
    collection = collection.substr(0, collection.find('"'));
    EXPECT_THAT(found, HasSubstr("object path \"" + collection + "/"))
        << "kept in the default collection";

    testing::LogCapture log;
    ASSERT_TRUE(remove(keyring, name));
    EXPECT_EQ(read(keyring, name).value(), std::nullopt);
    EXPECT_TRUE(remove(keyring, name));
    EXPECT_TRUE(log.messages().empty());
}

TEST(KeyringSecretService, BytesThatAreNotTextAndBlankValues) {
    Vault& keyring = platform::system_keyring();
    const std::string name = test_entry("bytes");
    ASSERT_TRUE(keyring.write(name, std::string("\xc3\x28 broken", 9)));
    EXPECT_EQ(read(keyring, name).error(), "the keyring item is not text");
    ASSERT_TRUE(set(keyring, name, " \t\n"));
    EXPECT_EQ(read(keyring, name).value(), std::nullopt);
    ASSERT_TRUE(remove(keyring, name));
}

// Runs in a keyring session of its own (see the next test): a locked keyring cannot be unlocked
// again without the password prompt.
TEST(DISABLED_LockedKeyringSession, ReadsAreErrorsAndNoNewKeyIsMade) {
    Vault& keyring = platform::system_keyring();
    ASSERT_TRUE(set(keyring, kDatabaseKeyEntry, std::string(64, 'a')));
    auto locked = testing::run_child({"dbus-send", "--session", "--dest=org.freedesktop.secrets",
                                      "--print-reply", "/org/freedesktop/secrets",
                                      "org.freedesktop.Secret.Service.Lock",
                                      "array:objpath:/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(locked.exit_status, 0) << locked.output;
    EXPECT_EQ(read(keyring, kDatabaseKeyEntry).error(),
              "the keyring did not answer (status the keyring is locked)");
    EXPECT_EQ(
        database_key(keyring, false).error(),
        "Kovalune could not read its database key. The keyring is locked: unlock it (your login "
        "password), then open Kovalune again. Nothing was changed.");
}

TEST(KeyringSecretService, LockedKeyringIsAnErrorNotAMissingEntry) {
    auto child = testing::run_child({std::string(KV_SOURCE_DIR) + "/tests/run_with_keyring.sh",
                                     std::string(KV_BUILD_DIR) + "/kv_tests",
                                     "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=DISABLED_LockedKeyringSession.*"});
    EXPECT_EQ(child.exit_status, 0) << child.output;
    EXPECT_THAT(child.output, HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace kv::vault
