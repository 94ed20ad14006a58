#include "store/encrypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"

namespace kv::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vault::is_plain_sqlite;
using vault::key_bytes;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> keyed_text(const fs::path& path, const std::string& key,
                                      const std::string& sql) {
    auto db = Connection::open(path).value();
    if (!key.empty() && !db.key(key_bytes(key).value())) return std::nullopt;
    auto text = db.query_text(sql);
    if (!text) return "error: " + text.error();
    return *text;
}

TEST(EncryptInPlace, KeepsEveryRowInAFolderWithAQuoteAndReplacesAStaleExport) {
    testing::TempDir dir;
    fs::path folder = dir / "it's 'here'";
    fs::create_directories(folder);
    fs::path path = folder / "memory.db";
    {
        auto db = Connection::open(path).value();
        ASSERT_TRUE(
            db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); CREATE INDEX t_x ON t(x);"
                    "INSERT INTO t VALUES ('one'), ('two'); CREATE VIEW v AS SELECT x FROM t"));
    }
    write_file(folder / "memory.db.enc", "left over from a failed start");
    testing::LogCapture log;
    ASSERT_TRUE(encrypt_in_place(path, kKey));
    EXPECT_FALSE(is_plain_sqlite(path));
    EXPECT_FALSE(fs::exists(folder / "memory.db.enc"));
    EXPECT_EQ(keyed_text(path, kKey, "SELECT group_concat(x) FROM v"), "one,two");
    EXPECT_EQ(keyed_text(path, kKey, "SELECT count(*) FROM sqlite_master"), "3");
    EXPECT_THAT(keyed_text(path, "", "SELECT count(*) FROM sqlite_master").value(),
                ::testing::StartsWith("error:"));
    EXPECT_THAT(log.messages(), ElementsAre("vault: database encrypted"));
}

TEST(EncryptInPlace, FailureLeavesThePlainDatabase) {
    testing::TempDir dir;
    fs::path path = dir / "memory.db";
    write_file(path, std::string("SQLite format 3\0", 16) + std::string(1000, 'x'));
    auto result = encrypt_in_place(path, kKey);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("encrypting the database failed: "));
    EXPECT_TRUE(is_plain_sqlite(path));
}

}  // namespace
}  // namespace kv::store
