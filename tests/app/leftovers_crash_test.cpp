// Deleting everything and importing scans killed at random moments (a real child process,
// tools/kv_data_crash.cpp, running the commands' own bodies, killed with SIGKILL): after each
// kill the next start (its clean-ups and the opening of the database) leaves no picture in
// "shots" and no copy in "scans" that no row names, keeps every file a row still names, leaves
// no restore copy or other leftover in the data folder, and opens a database that passes its
// check. The OCR helpers a killed import leaves behind are ended by the test itself.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "app/backup_leftovers.h"
#include "app/start_cleanup.h"
#include "app/unnamed_files.h"
#include "backup/write_backup.h"
#include "files/files_fixture.h"
#include "platform/memory_keyring.h"
#include "store/store.h"
#include "support/crash_child.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKey(64, 'd');
constexpr int kRounds = 10;  // of each kind
constexpr int kActivities = 2'000;
constexpr int kScans = 150;

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The processes whose parent is this one (by /proc), other than `except`.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

class DataCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        // What a killed child leaves running (the OCR helper, tesseract) comes to this process,
        // which ends it after each round.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::create_directories(data());
        ASSERT_TRUE(vault::set(keyring_, vault::kDatabaseKeyEntry, kKey));
        auto store = store::Store::open(data(), keyring_);
        ASSERT_TRUE(store) << store.error();
        // 20 MB that do not compress: the compaction after a wipe takes a while.
        ASSERT_TRUE(store->db().exec(
            "CREATE TABLE filler(b BLOB); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM c WHERE i < 320) INSERT INTO filler SELECT randomblob(65536) FROM c"));
        for (int i = 0; i < 3; ++i)
            pictures_.push_back(folder_.picture(
                fmt::format("letter{}.png", i),
                fmt::format("Dear Zorbalina, the lease number {} is signed", 4100 + i)));
    }
    void TearDown() override {
        end_orphans();
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    fs::path data() const { return dir_ / "data"; }
    fs::path shots() const { return data() / "shots"; }
    fs::path scans() const { return data() / "scans"; }
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"KV_DATABASE_KEY", kKey}, {"TMPDIR", dir_.path().string()}};
    }
    std::vector<std::string> wipe_args() const { return {tool_.string(), "wipe", data().string()}; }
    std::vector<std::string> scan_args() const {
        std::vector<std::string> args = {tool_.string(), "scans", data().string()};
        for (const fs::path& picture : pictures_) args.push_back(picture.string());
        return args;
    }

    // Captured activities, a quarter with a picture in "shots", and documents whose copies lie
    // in "scans", each with its file.
    void seed() {
        auto store = store::Store::open(data(), keyring_);
        ASSERT_TRUE(store) << store.error();
        fs::create_directories(shots());
        fs::create_directories(scans());
        auto& db = store->db();
        auto filled = db.transaction([&]() -> Status {
            auto activity = KV_TRY(
                db.prepare("INSERT INTO activities(app_name, window_title, started_at, ended_at, "
                           "scope) VALUES ('Editor', ?1, ?2, ?2, 'work')"));
            auto snapshot =
                KV_TRY(db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, "
                                  "text_hash, image) VALUES (?1, ?2, ?3, 'h', ?4)"));
            for (int i = 0; i < kActivities; ++i) {
                activity.reset();
                activity.bind_all(fmt::format("Notes {}", i), int64_t{1'000 + i});
                KV_TRY(activity.run());
                const int64_t id = db.last_insert_rowid();
                std::optional<std::string> image;
                if (i % 4 == 0) {
                    image = (shots() / fmt::format("{}-{}.jpg", id, 1'000 + i)).string();
                    std::ofstream(*image) << std::string(4'096, 'j');
                }
                snapshot.reset();
                snapshot.bind_all(id, int64_t{1'000 + i}, fmt::format("the notes of round {}", i),
                                  image);
                KV_TRY(snapshot.run());
            }
            return ok();
        });
        ASSERT_TRUE(filled) << filled.error();
        // Each document is its own transaction, as the import files it.
        ASSERT_TRUE(store->db().exec("PRAGMA synchronous = OFF"));
        for (int i = 0; i < kScans; ++i) {
            const fs::path copy = scans() / fmt::format("scan-{}-{}.png", round_, i);
            std::ofstream(copy) << std::string(4'096, 's');
            const std::vector<std::string> chunks = {"a scanned page"};
            auto filed = store->add_document_file(copy.string(), 4'096, 1, chunks, 1);
            ASSERT_TRUE(filed) << filed.error();
        }
        ++round_;
    }

    std::unique_ptr<testing::Child> start(const std::vector<std::string>& args) {
        return testing::start_ready(args, env(), dir_.path());
    }

    std::chrono::milliseconds whole_run(const std::vector<std::string>& args,
                                        std::string_view done) {
        auto child = start(args);
        const auto took = testing::time_until(*child, done);
        EXPECT_EQ(child->wait(30s), 0) << child->output();
        return took;
    }

    // Ends and reaps what killed children left running; answers how many there were.
    int end_orphans() {
        int ended = 0;
        for (int pass = 0; pass < 50; ++pass) {
            const std::vector<pid_t> left = children_of_this_process();
            if (left.empty()) break;
            for (pid_t pid : left) {
                ::kill(pid, SIGKILL);
                int status = 0;
                if (::waitpid(pid, &status, 0) == pid) ++ended;
            }
        }
        return ended;
    }

    // What the next start does before the program runs, then what it must have left.
    void next_start_leaves_nothing_behind(const std::string& output) {
        remove_plain_backup_leftovers(data());
        auto store = store::Store::open(data(), keyring_);
        ASSERT_TRUE(store) << store.error() << output;
        finish_owed_cleanup_at_start(*store, data());
        remove_unnamed_pictures_and_scans(*store, data());
        auto& db = store->db();
        EXPECT_EQ(db.query_text("PRAGMA quick_check").value().value_or(""), "ok") << output;

        const auto named = [&](std::string_view sql, const std::string& value) {
            auto query = db.prepare(sql);
            EXPECT_TRUE(query) << query.error();
            query->bind(1, value);
            return query->step().value_or(false) && query->int64(0) > 0;
        };
        for (const fs::path& picture : files_in(shots()))
            EXPECT_TRUE(named("SELECT count(*) FROM snapshots WHERE image = ?1", picture.string()))
                << picture << output;
        for (const fs::path& copy : files_in(scans()))
            EXPECT_TRUE(
                named("SELECT (SELECT count(*) FROM files WHERE path = ?1) + (SELECT "
                      "count(*) FROM activities WHERE url = 'file://' || ?1)",
                      copy.string()))
                << copy << output;
        // And the other way round: nothing a row names was taken.
        auto images = db.prepare("SELECT image FROM snapshots WHERE image IS NOT NULL");
        while (images->step().value_or(false))
            EXPECT_TRUE(fs::exists(images->text(0))) << images->text(0) << output;
        auto documents = db.prepare("SELECT path FROM files");
        while (documents->step().value_or(false))
            EXPECT_TRUE(fs::exists(documents->text(0))) << documents->text(0) << output;

        for (const fs::path& entry : files_in(data())) {
            const std::string name = entry.filename().string();
            // The time of the last wipe is kept for a restore to tell (never what was wiped).
            EXPECT_TRUE(name.starts_with("memory.db") || name == "shots" || name == "scans" ||
                        name == "asks" || name == "forget-mark")
                << name << output;
        }
    }

    testing::TempDir dir_;
    testing::FilesFolder folder_;
    platform::MemoryKeyring keyring_;
    std::vector<fs::path> pictures_;
    int round_ = 0;
    const fs::path tool_ = fs::path(KV_BUILD_DIR) / "kv_data_crash";
};

TEST_F(DataCrash, KilledAnywhereInAWipeOrAnImportLeavesNoFileWithoutItsRow) {
    seed();
    const auto wipe_time = whole_run(wipe_args(), "wiped");
    EXPECT_TRUE(files_in(shots()).empty());
    EXPECT_TRUE(files_in(scans()).empty());
    const auto import_time = whole_run(scan_args(), "imported 3");
    EXPECT_EQ(files_in(scans()).size(), 3u);

    std::mt19937 random(20240302);
    int orphans = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const bool wiping = round % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << (wiping ? " (wipe_all)" : " (import_scans)"));
        if (wiping) seed();
        const auto whole = wiping ? wipe_time : import_time;
        std::uniform_int_distribution<int64_t> moment(0, whole.count() + whole.count() / 10);
        auto child = start(wiping ? wipe_args() : scan_args());
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        child->signal(SIGKILL);
        (void)child->wait(10s);
        const std::string output = child->output();
        orphans += end_orphans();
        next_start_leaves_nothing_behind(output);
    }
    RecordProperty("orphaned_helpers_ended_by_the_test", orphans);
}

}  // namespace
}  // namespace kv::app
