// The start-up removal of pictures and scan copies that no row names, on a real encrypted
// store: what a row names stays (by a snapshot's picture, a document's path, a scan activity's
// address), what none names goes, a name from another folder does not count, and nothing but
// a plain file directly inside the two folders is touched.
#include "app/unnamed_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

class UnnamedFilesTest : public testing::StoreTest {
  protected:
    fs::path file(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "bytes";
        return path;
    }
    void bind_exec(const std::string& sql, const std::string& value) {
        auto statement = store().db().prepare(sql);
        ASSERT_TRUE(statement) << statement.error();
        statement->bind(1, value);
        ASSERT_TRUE(statement->run()) << sql;
    }
};

TEST_F(UnnamedFilesTest, WhatNoRowNamesGoesAndWhatARowNamesStays) {
    const fs::path shots = dir_ / "shots";
    const fs::path scans = dir_ / "scans";
    const fs::path elsewhere = dir_ / "Documents";
    exec(
        "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, scope) VALUES "
        "(1, 'Editor', 'Plan', 1, 1, 'work')");
    struct Case {
        fs::path path;
        std::string named_by;  // SQL that names it with ?1 = its path; empty: none
        bool stays;
    };
    const std::vector<Case> cases = {
        {shots / "1-10.jpg",
         "INSERT INTO snapshots(activity_id, captured_at, text, text_hash, image) VALUES (1, 10, "
         "'t', 'h', ?1)",
         true},
        {shots / "1-11.jpg", "", false},
        {scans / "receipt.pdf",
         "INSERT INTO files(path, name, ext, size, mtime, indexed_at) VALUES (?1, 'r', 'pdf', 1, "
         "1, 1)",
         true},
        {scans / "letter.png",
         "INSERT INTO activities(app_name, window_title, url, started_at, ended_at, scope) VALUES "
         "('Scan', 'letter.png', 'file://' || ?1, 1, 1, 'work')",
         true},
        {scans / "letter (2).png", "", false},
        // A document of another folder under the same name does not name the copy.
        {scans / "notes.pdf", "", false},
        {elsewhere / "notes.pdf",
         "INSERT INTO files(path, name, ext, size, mtime, indexed_at) VALUES (?1, 'n', 'pdf', 1, "
         "1, 1)",
         true},
        {dir_ / "kovalune.log", "", true},
    };
    for (const Case& c : cases) {
        file(c.path);
        if (!c.named_by.empty()) bind_exec(c.named_by, c.path.string());
    }
    // Not plain files directly inside: a folder and a link stay, and so does what the link
    // points to.
    fs::create_directories(shots / "inner");
    file(shots / "inner" / "old.jpg");
    const fs::path target = file(elsewhere / "target.jpg");
    fs::create_symlink(target, shots / "link.jpg");

    testing::LogCapture log;
    const UnnamedFiles removed = remove_unnamed_pictures_and_scans(store(), dir_.path());
    EXPECT_EQ(removed.pictures, 1u);
    EXPECT_EQ(removed.scans, 2u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
    EXPECT_TRUE(fs::exists(shots / "inner" / "old.jpg"));
    EXPECT_TRUE(fs::is_symlink(shots / "link.jpg"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(
        log.matching("start-up: removed 1 pictures and 2 scan copies that no row names").size(),
        1u);

    // A second start finds nothing to remove and says nothing.
    testing::LogCapture again;
    const UnnamedFiles none = remove_unnamed_pictures_and_scans(store(), dir_.path());
    EXPECT_EQ(none.pictures + none.scans, 0u);
    EXPECT_TRUE(again.matching("start-up:").empty());
}

// After a restore the replaced database is kept for a week to go back to: the pictures and scan
// copies that only it names stay as long as it is kept (read through the same key), and go at
// the first start after it went. An unreadable kept copy keeps every file.
TEST_F(UnnamedFilesTest, WhatADatabaseKeptByARestoreNamesStaysWhileItIsKept) {
    const fs::path shots = dir_ / "shots";
    const fs::path scans = dir_ / "scans";
    const fs::path kept = dir_ / "db.before-restore-1700000000000";
    const fs::path kept_picture = file(shots / "7-70.jpg");
    const fs::path kept_scan = file(scans / "lease.png");
    const fs::path kept_document = file(scans / "lease.pdf");
    const fs::path unnamed = file(shots / "8-80.jpg");
    {
        // The database as it was before the restore: the same key, its own rows.
        auto before = store::Store::open_file(kept, keyring_);
        ASSERT_TRUE(before) << before.error();
        auto& db = before->db();
        ASSERT_TRUE(
            db.exec("INSERT INTO activities(id, app_name, window_title, url, started_at, "
                    "ended_at, scope) VALUES (7, 'Scan', 'lease.png', 'file://" +
                    kept_scan.string() + "', 1, 1, 'work')"));
        ASSERT_TRUE(db.exec(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash, image) VALUES (7, "
            "70, 't', 'h', '" +
            kept_picture.string() + "')"));
        ASSERT_TRUE(
            db.exec("INSERT INTO files(path, name, ext, size, mtime, indexed_at) VALUES ('" +
                    kept_document.string() + "', 'l', 'pdf', 1, 1, 1)"));
    }
    for (const char* leftover : {"-wal", "-shm"}) fs::remove(kept.string() + leftover);

    testing::LogCapture log;
    const UnnamedFiles removed = remove_unnamed_pictures_and_scans(store(), dir_.path(), &keyring_);
    EXPECT_TRUE(log.matching("could not be read").empty());
    EXPECT_EQ(removed.pictures, 1u);
    EXPECT_EQ(removed.scans, 0u);
    for (const fs::path& stays : {kept_picture, kept_scan, kept_document})
        EXPECT_TRUE(fs::exists(stays)) << stays;
    EXPECT_FALSE(fs::exists(unnamed));
    // The copy was only read (no log beside it) and let go again.
    EXPECT_FALSE(fs::exists(kept.string() + "-wal"));
    EXPECT_EQ(number("SELECT count(*) FROM pragma_database_list WHERE name != 'temp'"), 1);

    // A kept copy that cannot be read: what it names is unknown, so nothing goes.
    const fs::path unreadable = dir_ / "db.before-restore-1700000000001";
    std::ofstream(unreadable) << "not a database";
    const fs::path another = file(shots / "9-90.jpg");
    EXPECT_EQ(remove_unnamed_pictures_and_scans(store(), dir_.path(), &keyring_),
              (UnnamedFiles{0, 0}));
    EXPECT_TRUE(fs::exists(another));
    fs::remove(unreadable);

    // The copy gone, what only it named goes with it.
    fs::remove(kept);
    const UnnamedFiles after = remove_unnamed_pictures_and_scans(store(), dir_.path(), &keyring_);
    EXPECT_EQ(after.pictures, 2u);
    EXPECT_EQ(after.scans, 2u);
    for (const fs::path& gone : {kept_picture, kept_scan, kept_document, another})
        EXPECT_FALSE(fs::exists(gone)) << gone;
}

}  // namespace
}  // namespace kv::app
