#include "vault/db_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/memory_keyring.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kUnreadable = "Kovalune could not read its database key: {}. Nothing was changed. Open Kovalune again.";
const std::string kMissing =
    "Kovalune's database is on this PC but its key is not in the keyring. Nothing was changed. "
    "Move memory.db aside to start afresh.";

std::string unreadable(const std::string& cause) {
    std::string text = kUnreadable;
    return text.replace(text.find("{}"), 2, cause);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DatabaseKey, KeptCreatedOrRefused) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> read_failure;
        bool encrypted_exists;
        std::string error;  // empty: success
        bool creates;
    };
    const Case cases[] = {
        {"stored key is used", kKey, {}, true, "", false},
        {"stored key with white space is trimmed", "  " + kKey + "\n", {}, true, "", false},
        {"upper-case hex is a key too", "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899", {}, true,
         "", false},
        {"no key, no database: a new one", {}, {}, false, "", true},
        {"blank entry, no database: a new one over it", " \t ", {}, false, "", true},
        {"no key beside an encrypted database", {}, {}, true, kMissing, false},
        {"blank entry beside an encrypted database", "  ", {}, true, kMissing, false},
        {"locked keyring is not \"no key\"", {}, "locked", false,
         unreadable("the keyring did not answer (status locked)"), false},
        {"keyring not answering", {}, "The name org.freedesktop.secrets was not provided", true,
         unreadable("the keyring did not answer (status The name org.freedesktop.secrets was not provided)"), false},
        {"short key", kKey.substr(1), {}, false, unreadable("the stored key is not 64 hexadecimal digits"), false},
        {"non-hex key", std::string(63, 'a') + "g", {}, false,
         unreadable("the stored key is not 64 hexadecimal digits"), false},
        {"passphrase", "correct horse battery staple", {}, false,
         unreadable("the stored key is not 64 hexadecimal digits"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MemoryKeyring keyring;
        if (c.stored) {
            ASSERT_TRUE(keyring.write(kDatabaseKeyEntry, *c.stored));
        }
        if (c.read_failure) keyring.fail_reads(*c.read_failure);
        auto before = keyring.entries();
        testing::LogCapture log;
        auto key = database_key(keyring, c.encrypted_exists);
        if (!c.error.empty()) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), c.error);
            EXPECT_EQ(keyring.entries(), before);
            continue;
        }
        ASSERT_TRUE(key) << key.error();
        EXPECT_THAT(*key, ::testing::MatchesRegex(c.creates ? "[0-9a-f]{64}" : "[0-9a-fA-F]{64}"));
        if (c.creates) {
            EXPECT_EQ(keyring.entries().at(std::string(kDatabaseKeyEntry)), *key);
            EXPECT_THAT(log.messages(), ElementsAre("vault: created a new database key in the keyring"));
        } else {
            EXPECT_EQ(keyring.entries(), before);
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

TEST(DatabaseKey, NewKeyThatCannotBeStoredIsNotReturned) {
    platform::MemoryKeyring keyring;
    keyring.fail_writes("locked");
    EXPECT_EQ(database_key(keyring, false).error(), "could not store the key in the keyring (status locked)");
    EXPECT_TRUE(keyring.entries().empty());
}

TEST(DatabaseKey, KeyBytesAreTheHexDigits) {
    auto bytes = key_bytes(kKey).value();
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[15], 0xff);
}

TEST(PlainSqlite, OnlyTheSixteenHeaderBytesCount) {
    testing::TempDir dir;
    const std::string header("SQLite format 3\0", 16);
    write_file(dir / "exact", header);
    write_file(dir / "short", header.substr(0, 15));
    write_file(dir / "empty", "");
    write_file(dir / "other", std::string("SQLite format 4\0", 16) + "rest");
    {
        auto db = store::Connection::open(dir / "keyed").value();
        ASSERT_TRUE(db.key(key_bytes(kKey).value()));
        ASSERT_TRUE(db.exec("CREATE TABLE t(x)"));
    }
    EXPECT_TRUE(is_plain_sqlite(dir / "exact"));
    EXPECT_FALSE(is_plain_sqlite(dir / "short"));
    EXPECT_FALSE(is_plain_sqlite(dir / "empty"));
    EXPECT_FALSE(is_plain_sqlite(dir / "other"));
    EXPECT_FALSE(is_plain_sqlite(dir / "missing"));
    EXPECT_FALSE(is_plain_sqlite(dir / "keyed"));
    EXPECT_FALSE(is_plain_sqlite(dir.path()));
}

std::optional<std::string> keyed_text(const fs::path& path, const std::string& key, const std::string& sql) {
    auto db = store::Connection::open(path).value();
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
        auto db = store::Connection::open(path).value();
        ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); CREATE INDEX t_x ON t(x);"
                            "INSERT INTO t VALUES ('one'), ('two'); CREATE VIEW v AS SELECT x FROM t"));
    }
    write_file(folder / "memory.db.enc", "left over from a failed start");
    testing::LogCapture log;
    ASSERT_TRUE(encrypt_in_place(path, kKey));
    EXPECT_FALSE(is_plain_sqlite(path));
    EXPECT_FALSE(fs::exists(folder / "memory.db.enc"));
    EXPECT_EQ(keyed_text(path, kKey, "SELECT group_concat(x) FROM v"), "one,two");
    EXPECT_EQ(keyed_text(path, kKey, "SELECT count(*) FROM sqlite_master"), "3");
    EXPECT_THAT(keyed_text(path, "", "SELECT count(*) FROM sqlite_master").value(), ::testing::StartsWith("error:"));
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

TEST(ExportPlainCopy, WritesAnUnencryptedCopyOfEveryTableIntoAFileWithoutAName) {
    testing::TempDir dir;
    fs::path folder = dir / "back'up";
    fs::create_directories(folder);
    auto db = store::Connection::open(dir / "memory.db").value();
    ASSERT_TRUE(db.key(key_bytes(kKey).value()));
    ASSERT_TRUE(db.exec("CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES (1); INSERT INTO b VALUES (2)"));
    auto copy = store::UnnamedFile::create(folder).value();
    auto exported = export_plain_copy(db, copy);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_TRUE(is_plain_sqlite(copy.proc_path()));
    auto opened = store::Connection::open(copy.sqlite_uri()).value();
    EXPECT_EQ(opened.query_text("SELECT (SELECT x FROM a) || (SELECT y FROM b)").value(), "12");
    // Nothing of it has a name: not in its folder, not beside it (no journal, no file named
    // after the descriptor's link).
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // memory.db, folder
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
}  // namespace kv::vault
