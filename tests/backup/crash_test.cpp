// Backups and restores of a 30 MB database killed at random moments (a real child process,
// tools/kv_vault_crash.cpp, killed with SIGKILL): after each kill no file of the data or backup
// folder holds a plain database, the next start (its clean-ups and the opening of the database)
// leaves nothing of the cut run behind, and every write the child answered is in a database
// that passes its integrity check.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/backup_leftovers.h"
#include "backup/write_backup.h"
#include "platform/memory_keyring.h"
#include "store/store.h"
#include "support/crash_child.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPass = "crash me, gently";
const std::string kKey(64, 'c');
constexpr int kKills = 50;

std::string first_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// Every plain database file below the folder.
std::vector<std::string> plain_databases(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() &&
            first_bytes(entry.path()) == std::string("SQLite format 3\0", 16))
            found.push_back(entry.path().filename().string());
    return found;
}

using testing::names_in;

// The highest n of the child's "wrote n" lines.
int64_t last_answered(const std::string& output) {
    int64_t last = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("wrote ")) last = std::max<int64_t>(last, std::stoll(line.substr(6)));
    return last;
}

class VaultCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(data());
        ASSERT_TRUE(vault::set(keyring_, vault::kDatabaseKeyEntry, kKey));
        auto store = store::Store::open(data(), keyring_);
        ASSERT_TRUE(store) << store.error();
        auto& db = store->db();
        ASSERT_TRUE(
            db.exec("CREATE TABLE filler(b BLOB); CREATE TABLE answered(n INTEGER PRIMARY KEY);"
                    "CREATE TABLE origin(name TEXT)"));
        // 30 MB that do not compress: every page is sealed and copied for real.
        ASSERT_TRUE(
            db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 480) "
                    "INSERT INTO filler SELECT randomblob(65536) FROM c"));
        ASSERT_TRUE(db.exec("INSERT INTO origin VALUES ('the backup')"));
        auto written = write_backup(db, dir_ / "restore-from", kPass, "20240301-0900", data());
        ASSERT_TRUE(written) << written.error();
        backup_ = *written;
        ASSERT_TRUE(db.exec("DELETE FROM origin; INSERT INTO origin VALUES ('live')"));
    }

    fs::path data() const { return dir_ / "data"; }
    fs::path folder() const { return dir_ / "backups"; }
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"KV_DATABASE_KEY", kKey}, {"KV_BACKUP_PASSPHRASE", std::string(kPass)}};
    }
    std::vector<std::string> backup_args() const {
        return {tool_.string(), "backup", data().string(), folder().string()};
    }
    std::vector<std::string> restore_args() const {
        return {tool_.string(), "restore", data().string(), backup_.string(), std::string(kPass)};
    }

    std::unique_ptr<testing::Child> start(const std::vector<std::string>& args) {
        return testing::start_ready(args, env(), dir_.path());
    }

    // How long one whole run takes: the first backup of a backup child, a restore to its end.
    std::chrono::milliseconds whole_run(const std::vector<std::string>& args,
                                        std::string_view done) {
        auto child = start(args);
        const auto took = testing::time_until(*child, done);
        child->signal(SIGKILL);
        (void)child->wait(10s);
        return took;
    }

    // What the next start does before the program runs: the clean-ups and the opening of the
    // database, which must pass its integrity check.
    std::optional<store::Store> next_start() {
        app::remove_plain_backup_leftovers(data());
        auto store = store::Store::open(data(), keyring_);
        EXPECT_TRUE(store) << store.error();
        if (!store) return std::nullopt;
        app::remove_partial_backup(folder());
        EXPECT_EQ(store->db().query_text("PRAGMA quick_check").value().value_or(""), "ok");
        return std::move(*store);
    }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
    fs::path backup_;
    const fs::path tool_ = fs::path(KV_BUILD_DIR) / "kv_vault_crash";
};

TEST_F(VaultCrash, KilledAnywhereInABackupOrARestoreLeavesNoPlainCopyAndLosesNoAnsweredWrite) {
    const auto backup_time = whole_run(backup_args(), "backup ");
    (void)next_start();
    const auto restore_time = whole_run(restore_args(), "restored ");
    {
        auto store = next_start();
        ASSERT_TRUE(store);
        // The whole run swapped the backup in; the live database is put back for the rounds.
        EXPECT_EQ(store->db().query_text("SELECT name FROM origin").value().value_or(""),
                  "the backup");
    }

    std::mt19937 random(20240301);
    int swapped = 0;
    for (int round = 0; round < kKills; ++round) {
        const bool backing_up = round % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << (backing_up ? " (backup)" : " (restore)"));
        const std::string marker = "round " + std::to_string(round);
        {
            auto store = store::Store::open(data(), keyring_);
            ASSERT_TRUE(store) << store.error();
            ASSERT_TRUE(store->db().exec("DELETE FROM origin; INSERT INTO origin VALUES ('" +
                                         marker + "'); DELETE FROM answered"));
        }
        const auto whole = backing_up ? backup_time : restore_time;
        std::uniform_int_distribution<int64_t> moment(0, whole.count() + whole.count() / 10);
        auto child = start(backing_up ? backup_args() : restore_args());
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        child->signal(SIGKILL);
        (void)child->wait(10s);
        const std::string output = child->output();

        EXPECT_EQ(plain_databases(data()), std::vector<std::string>{}) << output;
        EXPECT_EQ(plain_databases(folder()), std::vector<std::string>{}) << output;

        auto store = next_start();
        ASSERT_TRUE(store) << output;
        // A restore cut short is either finished or gone: no second copy of the memory waits.
        for (const std::string& name : names_in(data()))
            EXPECT_TRUE(name.starts_with("memory.db") || name.starts_with("db.before-restore-"))
                << name;
        for (const std::string& name : names_in(folder()))
            EXPECT_TRUE(name.ends_with(".kvault")) << name;

        auto& db = store->db();
        const std::string origin = db.query_text("SELECT name FROM origin").value().value_or("");
        if (backing_up || origin == marker) {
            EXPECT_EQ(origin, marker) << output;
            const int64_t answered = last_answered(output);
            EXPECT_EQ(
                db.query_int64(fmt::format("SELECT count(*) FROM answered WHERE n <= {}", answered))
                    .value()
                    .value_or(-1),
                answered)
                << output;
        } else {
            // The restore was swapped in: the database it replaced holds what was written before.
            ++swapped;
            EXPECT_EQ(origin, "the backup") << output;
            auto before = names_in(data());
            std::erase_if(
                before, [](const std::string& n) { return !n.starts_with("db.before-restore-"); });
            ASSERT_FALSE(before.empty());
            auto previous = store::Store::open_file(data() / before.back(), keyring_);
            ASSERT_TRUE(previous) << previous.error();
            EXPECT_EQ(previous->db().query_text("SELECT name FROM origin").value().value_or(""),
                      marker);
        }
        // Only the newest replaced database is looked at: the older ones go, for the disk's sake.
        for (const std::string& name : names_in(data()))
            if (name.starts_with("db.before-restore-")) fs::remove(data() / name);
    }
    RecordProperty("restores_swapped_in", swapped);
}

}  // namespace
}  // namespace kv::backup
