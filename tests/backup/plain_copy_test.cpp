#include "backup/plain_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "vault/db_key.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
using vault::is_plain_sqlite;
using vault::key_bytes;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(ExportPlainCopy, WritesAnUnencryptedCopyOfEveryTableIntoAFileWithoutAName) {
    testing::TempDir dir;
    fs::path folder = dir / "back'up";
    fs::create_directories(folder);
    auto db = store::Connection::open(dir / "memory.db").value();
    ASSERT_TRUE(db.key(key_bytes(kKey).value()));
    ASSERT_TRUE(
        db.exec("CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES (1); INSERT INTO b "
                "VALUES (2)"));
    auto copy = store::UnnamedFile::create(folder).value();
    auto exported = export_plain_copy(db, copy);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_TRUE(is_plain_sqlite(copy.proc_path()));
    auto opened = store::Connection::open(copy.sqlite_uri()).value();
    EXPECT_EQ(opened.query_text("SELECT (SELECT x FROM a) || (SELECT y FROM b)").value(), "12");
    // Nothing of it has a name: not in its folder, not beside it (no journal, no file named
    // after the descriptor's link).
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              2);  // memory.db, folder
    struct stat info {};
    ASSERT_EQ(::fstat(copy.fd(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);

    // A database whose key does not fit exports nothing.
    auto wrong = store::Connection::open(dir / "memory.db").value();
    ASSERT_TRUE(wrong.key(key_bytes(std::string(64, 'f')).value()));
    auto other = store::UnnamedFile::create(folder).value();
    auto failed = export_plain_copy(wrong, other);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "export failed: file is not a database");

    EXPECT_FALSE(store::UnnamedFile::create(dir / "no such folder"));
}

}  // namespace
}  // namespace kv::backup
