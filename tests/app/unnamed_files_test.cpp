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

}  // namespace
}  // namespace kv::app
