// Store::open by the state in which it finds memory.db and its key: first start, plain files
// (with committed rows still in the write-ahead log), copies left by earlier starts, corrupt,
// empty and foreign files, and a keyring that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/memory_keyring.h"
#include "store/open_sentences.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"

namespace kv::store {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kKeyA = std::string(64, 'a');
const std::string kKeyB = std::string(64, 'b');
const std::string kNoKey =
    "Kovalune's database is on this PC but its key is not in the keyring. Nothing was changed. "
    "Move memory.db aside to start afresh.";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file in the folder with its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& entry : fs::directory_iterator(dir))
        out[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& [name, bytes] : files_in(dir)) names.push_back(name);
    return names;
}

// A database in the program's layout, in plain form, as a restore from a backup leaves it.
void make_plain_database(const fs::path& path, const std::string& extra_sql = "") {
    auto db = Connection::open(path).value();
    ASSERT_TRUE(db.exec(kSchema));
    ASSERT_TRUE(Store::migrate(db));
    ASSERT_TRUE(
        db.exec("INSERT INTO activities(id, app_name, window_title, started_at, ended_at) VALUES "
                "(1, 'Notes', 'Plan', 1, 2);"
                "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (1, 1, "
                "'plain row', 'h');"
                "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, "
                "confidence, model) "
                "VALUES (1, 1, 'note', 'Plan', 'A plan', 1, 1, 'm');"));
    if (!extra_sql.empty()) {
        ASSERT_TRUE(db.exec(extra_sql));
    }
}

// The plain database as a crash leaves it in `dir`: the snapshot 'in the log' is committed but
// only in memory.db-wal.
void plain_database_with_a_row_in_its_log(const fs::path& dir, const std::string& extra_sql = "") {
    testing::TempDir source;
    make_plain_database(source / "memory.db", extra_sql);
    auto writer = Connection::open(source / "memory.db").value();
    ASSERT_TRUE(
        writer.exec("PRAGMA wal_autocheckpoint = 0;"
                    "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (1, "
                    "2, 'in the log', 'h')"));
    for (const char* name : {"memory.db", "memory.db-wal", "memory.db-shm"})
        fs::copy_file(source / name, dir / name);
    writer.close();
    fs::copy_file(dir / "memory.db", source / "file-alone.db");
    auto alone = Connection::open(source / "file-alone.db").value();
    ASSERT_EQ(alone.query_int64("SELECT count(*) FROM snapshots").value(), 1)
        << "the last row is only in the log";
}

// An encrypted database made with `key`, holding one snapshot.
void make_encrypted_database(const fs::path& dir, const std::string& key) {
    platform::MemoryKeyring keyring;
    ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, key));
    auto store = Store::open(dir, keyring);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->db().exec(
        "INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (1, 'Notes', 1, 2);"
        "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (1, 1, 'encrypted "
        "row', 'h');"));
}

std::optional<std::string> text(Store& store, const std::string& sql) {
    auto value = store.db().query_text(sql);
    return value ? *value : std::optional<std::string>("error: " + value.error());
}

class StoreOpen : public ::testing::Test {
  protected:
    fs::path db_path() const { return dir_ / "memory.db"; }
    fs::path plain_copy() const { return dir_ / "memory.db.pre-vault"; }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
};

TEST_F(StoreOpen, FirstStartCreatesTheKeyAndAnEncryptedDatabase) {
    testing::LogCapture log;
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    auto key = keyring_.entries().at(std::string(vault::kDatabaseKeyEntry));
    EXPECT_THAT(key, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(store->path(), db_path());
    EXPECT_FALSE(vault::is_plain_sqlite(db_path()));
    EXPECT_THAT(log.messages(), ElementsAre("vault: created a new database key in the keyring"));

    // A second open uses the stored key and changes nothing in the keyring.
    store = fail("closed");
    auto again = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(keyring_.writes(), 1);
    EXPECT_EQ(text(*again, "SELECT value FROM settings WHERE key = 'memory_schema'"), "6");
}

TEST_F(StoreOpen, StoredKeyWithWhiteSpaceOpensANewFile) {
    ASSERT_TRUE(keyring_.write(vault::kDatabaseKeyEntry, " " + kKeyA + "\r\n"));
    ASSERT_TRUE(Store::open(dir_.path(), keyring_));
    EXPECT_EQ(keyring_.writes(), 1);
    auto db = Connection::open(db_path()).value();
    ASSERT_TRUE(db.key(vault::key_bytes(kKeyA).value()));
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM settings").value(), 1);
}

TEST_F(StoreOpen, PlainDatabaseWithItsLogIsEncryptedAndKeepsEveryRow) {
    plain_database_with_a_row_in_its_log(dir_.path());
    testing::LogCapture log;
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(vault::is_plain_sqlite(db_path()));
    EXPECT_EQ(text(*store, "SELECT group_concat(text, ', ') FROM snapshots"),
              "plain row, in the log");
    EXPECT_EQ(text(*store, "SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'log'"),
              "1");
    store = fail("closed");
    EXPECT_THAT(names_in(dir_.path()), ElementsAre("memory.db"));
    EXPECT_THAT(log.messages(), ElementsAre("vault: created a new database key in the keyring",
                                            "vault: database encrypted",
                                            "vault: integrity verified, plaintext copy removed"));
}

TEST_F(StoreOpen, FailedVerificationPutsBackTheCopyThisOpenMade) {
    // A damaged full-text index fails the check of the encrypted copy.
    plain_database_with_a_row_in_its_log(
        dir_.path(), "UPDATE memories_fts_data SET block = zeroblob(length(block)) WHERE id > 10");
    testing::LogCapture log;
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "encrypted database failed verification");
    EXPECT_THAT(log.messages(),
                Contains("vault: encrypted copy failed verification; restored plaintext"));
    EXPECT_THAT(names_in(dir_.path()), ElementsAre("memory.db"));
    ASSERT_TRUE(vault::is_plain_sqlite(db_path()));
    // The copy was taken after a checkpoint: the row that was only in the log is in the file.
    auto restored = Connection::open(db_path()).value();
    EXPECT_EQ(restored.query_text("SELECT group_concat(text, ', ') FROM snapshots").value(),
              "plain row, in the log");
}

// The database and its log are the user's alone, whatever the umask, also when an older
// version made them readable by others; a plain database is encrypted into such a file too.
TEST_F(StoreOpen, TheDatabaseAndItsLogAreReadableByTheUserAlone) {
    const auto mode_of = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
    const mode_t umask_before = ::umask(0);
    {
        auto store = Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->db().exec("INSERT INTO settings(key, value) VALUES ('mode test', 'x')"));
        for (const char* name : {"memory.db", "memory.db-wal", "memory.db-shm"})
            EXPECT_EQ(mode_of(dir_ / name), private_mode) << name << " of a new database";
    }
    for (const char* name : {"memory.db", "memory.db-wal", "memory.db-shm"})
        if (fs::exists(dir_ / name))
            fs::permissions(dir_ / name, fs::perms::all & ~fs::perms::owner_exec);
    {
        auto store = Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(
            store->db().exec("INSERT INTO settings(key, value) VALUES ('mode test 2', 'x')"));
        for (const char* name : {"memory.db", "memory.db-wal", "memory.db-shm"})
            EXPECT_EQ(mode_of(dir_ / name), private_mode) << name << " of an older database";
    }

    testing::TempDir plain;
    make_plain_database(plain / "memory.db");
    fs::permissions(plain / "memory.db", fs::perms::all & ~fs::perms::owner_exec);
    auto store = Store::open(plain.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(vault::is_plain_sqlite(plain / "memory.db"));
    EXPECT_EQ(mode_of(plain / "memory.db"), private_mode) << "an encrypted plain database";
    ::umask(umask_before);
}

TEST_F(StoreOpen, CopyLeftBesideAGoodDatabaseIsVerifiedAndRemoved) {
    make_encrypted_database(dir_.path(), kKeyA);
    ASSERT_TRUE(keyring_.write(vault::kDatabaseKeyEntry, kKeyA));
    make_plain_database(plain_copy());
    testing::LogCapture log;
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT text FROM snapshots"), "encrypted row");
    EXPECT_FALSE(fs::exists(plain_copy()));
    EXPECT_THAT(log.messages(), ElementsAre("vault: integrity verified, plaintext copy removed"));
}

TEST_F(StoreOpen, CopyLeftBesideADatabaseThatFailsIsSetAsideNeverPutBack) {
    make_encrypted_database(dir_.path(), kKeyA);
    ASSERT_TRUE(keyring_.write(vault::kDatabaseKeyEntry, kKeyB));  // the key of another database
    make_plain_database(plain_copy());
    const std::string encrypted = read_file(db_path());
    const std::string copy = read_file(plain_copy());

    testing::LogCapture log;
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), fmt::format(kKeyDoesNotFit, db_path().string()));
    EXPECT_EQ(read_file(db_path()), encrypted);
    EXPECT_FALSE(fs::exists(plain_copy()));
    auto names = names_in(dir_.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[1], ::testing::MatchesRegex("memory\\.db\\.pre-vault\\.[0-9]+"));
    EXPECT_EQ(read_file(dir_ / names[1]), copy);
    EXPECT_THAT(
        log.messages(),
        ElementsAre("vault: a plaintext copy from an earlier start does not match the encrypted "
                    "database; kept it as " +
                        names[1],
                    "store: memory.db could not be opened: file is not a database"));
}

TEST_F(StoreOpen, CopyWithoutItsDatabaseGoesBackInPlaceAndIsEncrypted) {
    make_plain_database(plain_copy());
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT text FROM snapshots"), "plain row");
    store = fail("closed");
    EXPECT_THAT(names_in(dir_.path()), ElementsAre("memory.db"));
    EXPECT_FALSE(vault::is_plain_sqlite(db_path()));
}

TEST_F(StoreOpen, PlainDatabaseOfAnOlderLayoutWithoutSearchTablesIsEncrypted) {
    {
        auto db = Connection::open(db_path()).value();
        ASSERT_TRUE(
            db.exec("CREATE TABLE activities(id INTEGER PRIMARY KEY, app_name TEXT NOT NULL, "
                    "app_path TEXT, "
                    "window_title TEXT NOT NULL DEFAULT '', url TEXT, started_at INTEGER NOT NULL, "
                    "ended_at INTEGER NOT NULL, snapshot_count INTEGER NOT NULL DEFAULT 0);"
                    "INSERT INTO activities(app_name, started_at, ended_at) VALUES ('Old', 1, 2)"));
    }
    auto store = Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT app_name || ' ' || memory_status FROM activities"),
              "Old pending");
    EXPECT_FALSE(fs::exists(plain_copy()));
}

TEST_F(StoreOpen, PathWithAQuoteAndAStaleExportBesideIt) {
    fs::path folder = dir_ / "Kovalune's data";
    fs::create_directories(folder);
    make_plain_database(folder / "memory.db");
    write_file(folder / "memory.db.enc", "from a failed start");
    auto store = Store::open(folder, keyring_);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT text FROM snapshots"), "plain row");
    store = fail("closed");
    EXPECT_THAT(names_in(folder), ElementsAre("memory.db"));
}

// Opens that stop before anything changes: the files and the keyring stay as they were.
TEST_F(StoreOpen, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, platform::MemoryKeyring&)> setup;
        std::string error;
    };
    auto random_file = [](const fs::path& dir) {
        write_file(dir / "memory.db", std::string(4096, '\x5a'));
    };
    // The database cut to its first page: the rest of its tables is gone.
    auto cut_database = [](const fs::path& dir) {
        make_encrypted_database(dir, kKeyA);
        {
            auto db = Connection::open(dir / "memory.db").value();
            ASSERT_TRUE(db.key(vault::key_bytes(kKeyA).value()));
            ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE"));
        }
        ASSERT_GT(fs::file_size(dir / "memory.db"), 3 * 4096u);
        fs::resize_file(dir / "memory.db", 4096);
    };
    // {} in an error is the database's path.
    const Case cases[] = {
        {"empty file, no key", [](auto& dir, auto&) { write_file(dir / "memory.db", ""); }, kNoKey},
        {"empty file, key stored",
         [](auto& dir, auto& keyring) {
             write_file(dir / "memory.db", "");
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, kKeyA));
         },
         std::string(kEmptiedDatabase)},
        {"a folder in its place, key stored",
         [](auto& dir, auto& keyring) {
             fs::create_directories(dir / "memory.db" / "inside");
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, kKeyA));
         },
         std::string(kDatabaseIsAFolder)},
        {"a folder in its place, no key",
         [](auto& dir, auto&) { fs::create_directories(dir / "memory.db"); },
         std::string(kDatabaseIsAFolder)},
        {"cut short, key stored",
         [&](auto& dir, auto& keyring) {
             cut_database(dir);
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, kKeyA));
         },
         std::string(kDamagedDatabase)},
        {"short file, no key", [](auto& dir, auto&) { write_file(dir / "memory.db", "SQLite"); },
         kNoKey},
        {"encrypted file, no key", [](auto& dir, auto&) { make_encrypted_database(dir, kKeyA); },
         kNoKey},
        {"corrupt file, key stored",
         [&](auto& dir, auto& keyring) {
             random_file(dir);
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, kKeyA));
         },
         std::string(kKeyDoesNotFit)},
        {"another database's key",
         [](auto& dir, auto& keyring) {
             make_encrypted_database(dir, kKeyA);
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, kKeyB));
         },
         std::string(kKeyDoesNotFit)},
        {"locked keyring, no database",
         [](auto&, auto& keyring) { keyring.fail_reads("the keyring is locked"); },
         "Kovalune could not read its database key. The keyring is locked: unlock it (your login "
         "password), then open Kovalune again. Nothing was changed."},
        {"keyring not answering, plain database",
         [](auto& dir, auto& keyring) {
             make_plain_database(dir / "memory.db");
             keyring.fail_reads("Cannot autolaunch D-Bus without X11 $DISPLAY");
         },
         "Kovalune could not read its database key: the keyring did not answer (status Cannot "
         "autolaunch D-Bus "
         "without X11 $DISPLAY). Nothing was changed. Open Kovalune again."},
        {"stored key of another form, plain database",
         [](auto& dir, auto& keyring) {
             make_plain_database(dir / "memory.db");
             ASSERT_TRUE(keyring.write(vault::kDatabaseKeyEntry, "hunter2"));
         },
         "Kovalune could not read its database key: the stored key is not 64 hexadecimal digits. "
         "Nothing was "
         "changed. Open Kovalune again."},
        {"new key cannot be stored",
         [](auto&, auto& keyring) { keyring.fail_writes("read-only collection"); },
         "Kovalune could not keep its new database key in the keyring: the keyring did not take "
         "it (its prompt was closed or could not be shown). Open Kovalune again and, when the "
         "keyring asks, choose or type its password. Nothing was changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        platform::MemoryKeyring keyring;
        c.setup(dir.path(), keyring);
        auto files = files_in(dir.path());
        auto entries = keyring.entries();
        auto store = Store::open(dir.path(), keyring);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), fmt::format(fmt::runtime(c.error), (dir / "memory.db").string()));
        EXPECT_EQ(store.error().find("panic"), std::string::npos);
        EXPECT_EQ(files_in(dir.path()), files);
        EXPECT_EQ(keyring.entries(), entries);
    }
}

// The sentences that refuse a start offer only what the user can do with a program that did
// not start: a backup is restored from a running one, so moving the file aside comes first.
TEST(StartRefusals, OfferOnlyWhatARefusedProgramLeavesPossible) {
    for (std::string_view sentence : {kEmptiedDatabase, kDatabaseIsAFolder}) {
        EXPECT_FALSE(sentence.ends_with("or restore a backup.")) << sentence;
        EXPECT_TRUE(sentence.ends_with(
            "move it aside to start afresh, then restore a backup in the new start if you have "
            "one."))
            << sentence;
    }
}

}  // namespace
}  // namespace kv::store
