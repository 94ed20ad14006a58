// The store on the real keyring: a first start makes the key and the encrypted database, and a
// second process opens that database with the key it finds in the keyring. Without any Secret
// Service start-up stops and changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keyring.h"
#include "store/store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vault/child_process.h"
#include "vault/db_key.h"

namespace kv::store {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = std::string(KV_BUILD_DIR) + "/kv_store_probe";

TEST(KeyringStore, FirstStartMakesTheKeyAndASecondProcessOpensTheDatabase) {
    vault::Vault& keyring = platform::system_keyring();
    ASSERT_TRUE(vault::remove(keyring, vault::kDatabaseKeyEntry));
    testing::TempDir dir;
    {
        testing::LogCapture log;
        auto store = Store::open(dir.path(), keyring);
        ASSERT_TRUE(store) << store.error();
        EXPECT_THAT(log.messages(),
                    ::testing::ElementsAre("vault: created a new database key in the keyring"));
        ASSERT_TRUE(store->db().exec(
            "INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (1, 'Notes', 1, 2);"
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (1, 1, "
            "'written by the first', 'h')"));
    }
    auto key = vault::read(keyring, vault::kDatabaseKeyEntry).value();
    ASSERT_TRUE(key);
    EXPECT_THAT(*key, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_FALSE(vault::is_plain_sqlite(dir / "memory.db"));

    auto second = testing::run_child({kProbe, dir.path().string(), "SELECT text FROM snapshots"});
    EXPECT_EQ(second.exit_status, 0) << second.output;
    EXPECT_EQ(second.output, "written by the first\n");
    EXPECT_EQ(vault::read(keyring, vault::kDatabaseKeyEntry).value(), key)
        << "the second process kept the key";
    ASSERT_TRUE(vault::remove(keyring, vault::kDatabaseKeyEntry));
}

TEST(StoreWithoutKeyring, MissingSecretServiceStopsStartUpAndChangesNothing) {
    testing::TempDir dir;
    fs::create_directories(dir / "data");
    std::vector<std::string> environment = {
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
        "HOME=" + dir.path().string(),
        "PATH=/usr/bin:/bin",
    };
    auto child = testing::run_child({kProbe, (dir / "data").string(), "SELECT 1"}, environment);
    EXPECT_EQ(child.exit_status, 1) << child.output;
    EXPECT_THAT(child.output, ::testing::StartsWith(
                                  "Kovalune could not read its database key: the keyring did not "
                                  "answer (status "));
    EXPECT_THAT(child.output,
                ::testing::EndsWith("). Nothing was changed. Open Kovalune again.\n"));
    EXPECT_TRUE(fs::is_empty(dir / "data"));
}

}  // namespace
}  // namespace kv::store
