#include "app/purge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/startup.h"
#include "platform/memory_keyring.h"
#include "support/temp_dir.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

int64_t add_activity(store::Store& store, std::string_view app) {
    auto st = store.db().prepare(
        "INSERT INTO activities (app_name, window_title, started_at, ended_at) VALUES (?1, 't', 1, "
        "2)");
    EXPECT_TRUE(st);
    st->bind(1, app);
    EXPECT_TRUE(st->run());
    return store.db().last_insert_rowid();
}

void add_snapshot(store::Store& store, int64_t activity, const fs::path& picture) {
    auto st = store.db().prepare(
        "INSERT INTO snapshots (activity_id, captured_at, text, text_hash, image) VALUES (?1, 1, "
        "'x', 'h', ?2)");
    ASSERT_TRUE(st);
    st->bind(1, activity).bind(2, picture.string());
    ASSERT_TRUE(st->run());
}

int64_t count(store::Store& store, std::string_view sql) {
    return store.db().query_int64(sql).value().value_or(-1);
}

TEST(Purge, NeverCapturedProgramsGoWithTheirPicturesInAnyLetterCase) {
    TempDir dir;
    platform::MemoryKeyring keyring;
    auto store = store::Store::open(dir.path(), keyring);
    ASSERT_TRUE(store) << store.error();
    fs::path shots = dir / "shots";
    fs::create_directories(shots);
    auto picture = [&](const std::string& name) {
        std::ofstream(shots / name) << "jpeg";
        return shots / name;
    };
    fs::path outside = dir / "elsewhere.jpg";
    std::ofstream(outside) << "not ours";

    int64_t bitwarden = add_activity(*store, "bitwarden");
    add_snapshot(*store, bitwarden, picture("1-1.jpg"));
    add_snapshot(*store, bitwarden, shots / ".." / "elsewhere.jpg");  // points out of the folder
    int64_t keychain = add_activity(*store, "KEYCHAIN ACCESS");
    add_snapshot(*store, keychain, picture("2-1.jpg"));
    int64_t editor = add_activity(*store, "Code");
    add_snapshot(*store, editor, picture("3-1.jpg"));
    add_activity(*store, "Kovalune");
    add_activity(*store, "1Password 7");

    auto purged = purge_never_captured(*store, kNeverCapturePurge, shots);
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_EQ(store->db().query_text("SELECT group_concat(app_name) FROM activities").value(),
              "Code");
    EXPECT_EQ(count(*store, "SELECT count(*) FROM snapshots"), 1);
    EXPECT_FALSE(fs::exists(shots / "1-1.jpg"));
    EXPECT_FALSE(fs::exists(shots / "2-1.jpg"));
    EXPECT_TRUE(fs::exists(shots / "3-1.jpg"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(Purge, ADatabaseErrorStopsIt) {
    TempDir dir;
    platform::MemoryKeyring keyring;
    auto store = store::Store::open(dir.path(), keyring);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->db().exec("DROP TABLE snapshots"));
    auto purged = purge_never_captured(*store, kNeverCapturePurge, dir / "shots");
    ASSERT_FALSE(purged);
    EXPECT_NE(purged.error().find("snapshots"), std::string::npos) << purged.error();
}

}  // namespace
}  // namespace kv::app
