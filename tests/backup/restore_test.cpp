// Restoring a backup over a real encrypted store: opening it into a plain file, encrypting
// that with the database key, and swapping it in under the Store lock.
#include "backup/restore.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "app/backup_leftovers.h"
#include "backup/backup_support.h"
#include "backup/sealed_file.h"
#include "backup/sealed_format.h"
#include "base/clock.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "vault/db_key.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPass = "restore me, please";

class Restore : public testing::StoreTest {
  protected:
    fs::path db_path() const { return dir_ / "memory.db"; }
    fs::path restored() const { return dir_ / "db.restored"; }
    // A backup file of a plain database holding these texts.
    fs::path backup_of(const std::vector<std::string>& texts) {
        testing::plain_database(files_ / "plain.db", texts);
        const fs::path file = files_ / "backup.kvault";
        testing::write_bytes(file,
                             encrypt(testing::read_bytes(files_ / "plain.db"), kPass).value());
        fs::remove(files_ / "plain.db");
        return file;
    }
    std::vector<uint8_t> database_key() {
        return vault::key_bytes(*vault::read(keyring_, vault::kDatabaseKeyEntry).value()).value();
    }
    testing::TempDir files_;
};

TEST_F(Restore, OnlyABackupThatOpensAndHoldsADatabaseIsWritten) {
    const fs::path good = backup_of({"restored"});
    const fs::path not_db = files_ / "notes.kvault";
    testing::write_bytes(
        not_db, encrypt(testing::bytes_of("just some notes, not a database"), kPass).value());
    const fs::path short_one = files_ / "short.kvault";
    testing::write_bytes(short_one, encrypt(testing::bytes_of("SQLite format 3"), kPass).value());
    // A backup's head on 250 GB of holes: refused by its size before its tag is read through.
    const fs::path huge = files_ / "huge.kvault";
    {
        std::vector<uint8_t> head = encrypt(testing::bytes_of("SQLite format 3"), kPass).value();
        head.resize(45);
        testing::write_bytes(huge, head);
        fs::resize_file(huge, 250'000'000'000);
    }
    const fs::path kmsg = files_ / "kmsg.kvault";
    fs::create_symlink("/proc/kmsg", kmsg);
    const fs::path fifo = files_ / "pipe.kvault";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path file;
        std::string_view passphrase;
        std::string expected;
    };
    for (const Case& c :
         {Case{"a wrong passphrase", good, "restore me, please ",
               "wrong passphrase, or the file is damaged"},
          Case{"not a database", not_db, kPass, "the backup does not contain a database"},
          Case{"shorter than the SQLite header", short_one, kPass,
               "the backup does not contain a database"},
          Case{"no such file", files_ / "missing.kvault", kPass, "No such file or directory"},
          Case{"the database itself", db_path(), kPass, "not a Kovalune backup file"},
          Case{"250 GB of holes", huge, kPass,
               "the file is larger than 64 GiB, more than a Kovalune backup can be"},
          Case{"a file of procfs", kmsg, kPass,
               kmsg.string() + " is a system file (procfs), not a file"},
          Case{"a named pipe", fifo, kPass, fifo.string() + " is a named pipe, not a file"}}) {
        Status opened = restore_from_file(c.file, c.passphrase, restored());
        EXPECT_EQ(opened ? "ok" : opened.error(), c.expected) << c.what;
        EXPECT_FALSE(fs::exists(restored())) << c.what;
    }

    ASSERT_TRUE(restore_from_file(good, kPass, restored()));
    EXPECT_EQ(fs::status(restored()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testing::table_texts(restored()), "restored");
    ASSERT_TRUE(encrypt_restored(restored(), keyring_));
    EXPECT_FALSE(vault::is_plain_sqlite(restored()));
    EXPECT_EQ(testing::table_texts(restored(), database_key()), "restored");
}

// A file whose first sealed block does not open to a database is refused from that block,
// whatever its size: a backup's head followed by zeros up to the 64 GiB cap (a sparse file) is
// not read through. A smaller one is still read whole, so that its sentence says what the tag
// says; a sealed file past 64 MiB that holds no database is refused from its first block too.
TEST_F(Restore, AFileWhoseFirstBlockHoldsNoDatabaseIsRefusedWithoutReadingItThrough) {
    std::vector<uint8_t> head = encrypt(testing::bytes_of("SQLite format 3"), kPass).value();
    head.resize(45);
    const fs::path zeros_to_cap = files_ / "zeros.kvault";
    testing::write_bytes(zeros_to_cap, head);
    fs::resize_file(zeros_to_cap, kLargestBackup);
    const fs::path small_zeros = files_ / "small-zeros.kvault";
    testing::write_bytes(small_zeros, head);
    fs::resize_file(small_zeros, 1 << 20);
    const fs::path long_notes = files_ / "long-notes.kvault";
    testing::write_bytes(long_notes,
                         encrypt(std::vector<uint8_t>((size_t{64} << 20) + 1, 'n'), kPass).value());
    struct Case {
        const char* what;
        fs::path file;
        std::string expected;
    };
    for (const Case& c : {
             Case{"zeros up to the cap", zeros_to_cap, "wrong passphrase, or the file is damaged"},
             Case{"a mebibyte of zeros", small_zeros, "wrong passphrase, or the file is damaged"},
             Case{"past 64 MiB, sealed, no database", long_notes,
                  "wrong passphrase, or the file is damaged"},
         }) {
        const auto start = std::chrono::steady_clock::now();
        Status opened = restore_from_file(c.file, kPass, restored());
        // Generous for a loaded machine; reading 64 GiB of zeros takes minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(opened ? "ok" : opened.error(), c.expected) << c.what;
        EXPECT_FALSE(fs::exists(restored())) << c.what;
    }
    // A whole backup still opens, whatever its first block held before the check.
    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, restored()));
    EXPECT_EQ(testing::table_texts(restored()), "restored");
}

TEST_F(Restore, TheSwapKeepsEveryCommitOfThePreviousDatabaseAndClosesTheStore) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('old one'), ('old two')");
    ASSERT_TRUE(fs::exists(dir_ / "memory.db-wal"));
    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, restored()));
    ASSERT_TRUE(encrypt_restored(restored(), keyring_));

    auto before = put_in_place(guarded_store(), db_path(), restored(), keyring_, 1'700'000'000'123);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, dir_ / "db.before-restore-1700000000123");
    EXPECT_FALSE(fs::exists(restored()));
    EXPECT_FALSE(fs::exists(dir_ / "memory.db-wal"));
    EXPECT_FALSE(fs::exists(dir_ / "db.before-restore-1700000000123-wal"));
    // The previous database is whole without its log; the new one is the restored one.
    EXPECT_EQ(testing::table_texts(*before, database_key()), "old one,old two");
    EXPECT_EQ(testing::table_texts(db_path(), database_key()), "restored");
    // Until the program starts again, the store answers nothing.
    auto after = store().setting("anything");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "database is closed");
}

TEST_F(Restore, AFailedRenamePutsTheDatabaseBackAndOpensItAgain) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('kept')");
    // The previous database cannot be moved aside: its new name is taken by a folder.
    fs::create_directories(dir_ / "db.before-restore-5" / "full");
    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, restored()));
    auto first = put_in_place(guarded_store(), db_path(), restored(), keyring_, 5);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "Is a directory");
    EXPECT_EQ(text("SELECT group_concat(x) FROM t"), "kept");

    // The restored file is gone before it can be moved in.
    fs::remove(restored());
    auto second = put_in_place(guarded_store(), db_path(), restored(), keyring_, 6);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir_ / "db.before-restore-6"));
    EXPECT_EQ(text("SELECT group_concat(x) FROM t"), "kept");
    exec("INSERT INTO t VALUES ('and more')");
}

// The restore as the command runs it: the opened backup never has a name in the data folder,
// the restored database is encrypted and the user's alone, and a failure leaves nothing.
TEST_F(Restore, ARestoreOverTheDatabaseNamesNoPlainFileAndAFailureLeavesNothing) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('previous')");
    const fs::path backup = backup_of({"restored"});
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> at_start = names();

    for (const auto& [what, file, passphrase, error] :
         {std::tuple<const char*, fs::path, std::string_view, std::string>{
              "a wrong passphrase", backup, "not it", "wrong passphrase, or the file is damaged"},
          {"not a backup", db_path(), kPass, "not a Kovalune backup file"}}) {
        auto failed = restore_over(guarded_store(), db_path(), file, passphrase, keyring_);
        ASSERT_FALSE(failed) << what;
        EXPECT_EQ(failed.error(), error) << what;
        EXPECT_EQ(names(), at_start) << what;
        EXPECT_EQ(text("SELECT group_concat(x) FROM t"), "previous") << what;
    }

    auto before = restore_over(guarded_store(), db_path(), backup, kPass, keyring_);
    ASSERT_TRUE(before) << before.error();
    for (const std::string& name : names()) {
        EXPECT_FALSE(vault::is_plain_sqlite(dir_ / name)) << name;
        EXPECT_TRUE(name.starts_with("memory.db") || name.starts_with("db.before-restore-"))
            << name;
    }
    EXPECT_EQ(fs::status(db_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testing::table_texts(db_path(), database_key()), "restored");
    EXPECT_EQ(testing::table_texts(*before, database_key()), "previous");
}

// The owed removals a backup carries were written when it was made: the swap settles them, so
// that the next start removes no file of today that bears a name they hold. The clearing of
// the pages stays owed: it concerns the restored file's own bytes.
TEST_F(Restore, TheOwedRemovalsOfARestoredBackupAreSettledAtTheSwap) {
    testing::plain_database(files_ / "plain.db", {"restored"});
    {
        auto plain = store::Connection::open(files_ / "plain.db");
        ASSERT_TRUE(plain) << plain.error();
        const fs::path today = dir_ / "asks" / "1.txt";
        ASSERT_TRUE(plain->exec(fmt::format(
            "CREATE TABLE owed_cleanup(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, path TEXT NOT "
            "NULL DEFAULT '');"
            "INSERT INTO owed_cleanup(kind, path) VALUES ('file', '{}'), ('made-files', ''), "
            "('compaction', '')",
            today.string())));
    }
    const fs::path backup = files_ / "backup.kvault";
    testing::write_bytes(backup, encrypt(testing::read_bytes(files_ / "plain.db"), kPass).value());
    fs::create_directories(dir_ / "asks");
    std::ofstream(dir_ / "asks" / "1.txt") << "an answer of today";

    auto before = restore_over(guarded_store(), db_path(), backup, kPass, keyring_);
    ASSERT_TRUE(before) << before.error();
    auto opened = store::Store::open_file(db_path(), keyring_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(
        opened->db().query_text("SELECT group_concat(kind) FROM owed_cleanup").value().value_or(""),
        "compaction");
    EXPECT_TRUE(fs::exists(dir_ / "asks" / "1.txt"));
}

// A backup written before the last forget brings back what it took: the log says so, and the
// status after the restart does until the next forget; a backup written after it says nothing.
TEST_F(Restore, ARestoreOfABackupOlderThanTheLastForgetIsTold) {
    const int64_t now = base::now_ms();
    for (const bool older : {true, false}) {
        SCOPED_TRACE(older ? "older than the forget" : "newer than the forget");
        const fs::path backup = backup_of({"restored"});
        note_forget(dir_.path(), now + (older ? 60'000 : -60'000));
        ASSERT_EQ(last_forget(dir_.path()), now + (older ? 60'000 : -60'000));
        auto opened = store::Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(opened) << opened.error();
        store_ = std::make_unique<base::Guarded<store::Store>>(std::move(*opened));
        testing::LogCapture log;
        auto before = restore_over(guarded_store(), db_path(), backup, kPass, keyring_);
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ(log.matching(kRestoreBringsBackForgotten).size(), older ? 1u : 0u);
        EXPECT_EQ(restored_before_forget(dir_.path(), base::now_ms()).has_value(), older);
        // A week on, or after the next forget, it is no longer said.
        EXPECT_FALSE(restored_before_forget(dir_.path(), base::now_ms() + kPreRestoreKeepMs + 1));
        note_forget(dir_.path(), base::now_ms());
        EXPECT_FALSE(restored_before_forget(dir_.path(), base::now_ms()));
        store_.reset();
    }
}

// A restore stopped between its two renames left no memory.db: start-up finishes it.
TEST_F(Restore, StartUpFinishesARestoreStoppedBetweenItsRenames) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('previous')");
    store_.reset();
    auto plain = store::UnnamedFile::create(files_.path()).value();
    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, plain));
    ASSERT_TRUE(encrypt_restored(plain, restored(), keyring_));
    fs::rename(db_path(), before_restore_path(db_path(), 7));
    app::remove_plain_backup_leftovers(dir_.path());
    EXPECT_FALSE(fs::exists(restored()));
    EXPECT_EQ(testing::table_texts(db_path(), database_key()), "restored");
    EXPECT_EQ(testing::table_texts(before_restore_path(db_path(), 7), database_key()), "previous");
}

// A "db.restored" beside a database still in its place is a restore that never reached its
// swap and never answered: plain or encrypted, start-up removes it and says so.
TEST_F(Restore, StartUpRemovesARestoredCopyBesideTheDatabase) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('live')");
    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, restored()));
    testing::write_bytes(dir_ / ".kovalune-export.tmp", testing::bytes_of("SQLite format 3"));
    app::remove_plain_backup_leftovers(dir_.path());
    EXPECT_FALSE(fs::exists(restored()));
    EXPECT_FALSE(fs::exists(dir_ / ".kovalune-export.tmp"));

    ASSERT_TRUE(restore_from_file(backup_of({"restored"}), kPass, restored()));
    ASSERT_TRUE(encrypt_restored(restored(), keyring_));
    testing::LogCapture log;
    app::remove_plain_backup_leftovers(dir_.path());
    EXPECT_FALSE(fs::exists(restored()));
    EXPECT_EQ(log.matching("restore: removed").size(), 1u);
    EXPECT_EQ(log.matching("db.restored").size(), 1u);
    store_.reset();
    EXPECT_EQ(testing::table_texts(db_path(), database_key()), "live");
}

// A database replaced by a restore is kept for a week after the restore its name dates, then
// removed with a log line, with whatever an opening of it left beside it.
TEST_F(Restore, StartUpRemovesTheDatabasesReplacedMoreThanAWeekAgo) {
    constexpr int64_t kNow = 1'800'000'000'000;
    constexpr int64_t kDay = 24 * 60 * 60 * 1000;
    struct Case {
        std::string name;
        bool stays;
    };
    const std::vector<Case> cases = {
        {fmt::format("db.before-restore-{}", kNow - 8 * kDay), false},
        {fmt::format("db.before-restore-{}-wal", kNow - 8 * kDay), false},
        {fmt::format("db.before-restore-{}", kNow - 7 * kDay), false},
        {fmt::format("db.before-restore-{}", kNow - 7 * kDay + 1), true},
        {fmt::format("db.before-restore-{}", kNow - kDay), true},
        {fmt::format("db.before-restore-{}", kNow + kDay), true},  // a clock set back
        {"db.before-restore-", true},
        {"db.before-restore-notes", true},
        {"db.before-restore-12x", true},
    };
    for (const Case& c : cases) testing::write_bytes(dir_ / c.name, testing::bytes_of("copy"));
    testing::LogCapture log;
    app::remove_expired_pre_restore_copies(dir_.path(), kNow);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.stays) << c.name;
    EXPECT_EQ(log.matching("restore: removed the database replaced by a restore").size(), 2u);
    EXPECT_TRUE(fs::exists(db_path()));
}

}  // namespace
}  // namespace kv::backup
