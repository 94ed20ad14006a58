#include <gtest/gtest.h>

#include "platform/memory_keyring.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::store {
namespace {

TEST(SettingsRows, RoundTripByExactKey) {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    auto store = Store::open(dir.path(), keyring).value();

    EXPECT_EQ(store.setting("server_engine").value(), std::nullopt);
    ASSERT_TRUE(store.set_setting("server_engine", ""));
    EXPECT_EQ(store.setting("server_engine").value(), std::optional<std::string>(""));

    ASSERT_TRUE(store.set_setting("org_head", "first"));
    ASSERT_TRUE(store.set_setting("org_head", "second"));
    ASSERT_TRUE(store.set_setting("ORG_HEAD", "other row"));
    EXPECT_EQ(store.setting("org_head").value(), std::optional<std::string>("second"));
    EXPECT_EQ(store.setting("ORG_HEAD").value(), std::optional<std::string>("other row"));
    EXPECT_EQ(store.setting("Org_Head").value(), std::nullopt);
    EXPECT_EQ(store.db()
                  .query_int64("SELECT count(*) FROM settings WHERE lower(key) = 'org_head'")
                  .value(),
              2);

    // Keys and values are bound, never spliced into the statement.
    ASSERT_TRUE(store.set_setting("it's", "a 'quoted' value; DROP TABLE settings"));
    EXPECT_EQ(store.setting("it's").value(),
              std::optional<std::string>("a 'quoted' value; DROP TABLE settings"));

    // A write joins the caller's transaction.
    ASSERT_TRUE(store.db().exec("BEGIN"));
    ASSERT_TRUE(store.set_setting("sync_excluded", "[]"));
    ASSERT_TRUE(store.db().exec("ROLLBACK"));
    EXPECT_EQ(store.setting("sync_excluded").value(), std::nullopt);
}

TEST(SettingsRows, ValueThatIsNotTextIsAnError) {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    auto store = Store::open(dir.path(), keyring).value();
    ASSERT_TRUE(store.db().exec("INSERT INTO settings(key, value) VALUES ('blob', x'00ff')"));
    EXPECT_EQ(store.setting("blob").error(), "Invalid column type Blob at index: 0, name: value");
}

}  // namespace
}  // namespace kv::store
