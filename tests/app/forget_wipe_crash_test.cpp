// Forgetting a word and deleting everything, each killed at random moments (a real child
// process, tools/kv_data_crash.cpp, running the commands' own bodies, killed with SIGKILL),
// then what the next start does before the program runs (the database opened, the owed
// files removed, the unnamed files removed, the clean-up lane's steps run). A forget that committed
// leaves the word on no decrypted page of memory.db or its log, and no answer file or scan copy
// that held it; a wipe that committed leaves no answer file and no database kept by a restore. A
// run killed before its commit changed nothing, and its files are all still there.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "app/start_cleanup.h"
#include "app/unnamed_files.h"
#include "platform/memory_keyring.h"
#include "store/owed_cleanup.h"
#include "store/store.h"
#include "support/crash_child.h"
#include "support/page_reader.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKey(64, 'e');
constexpr std::string_view kWord = "Zorbalina";
constexpr int kRounds = 20;  // of each kind
constexpr int kActivities = 1'500;

class ForgetWipeCrash : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vault::set(keyring_, vault::kDatabaseKeyEntry, kKey)); }

    fs::path data() const { return dir_ / "data"; }
    fs::path answer() const { return data() / "asks" / "1.txt"; }
    fs::path other_answer() const { return data() / "asks" / "2.txt"; }
    fs::path scan() const { return data() / "scans" / "letter.png"; }
    fs::path kept() const { return data() / "db.before-restore-1700000000000"; }
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"KV_DATABASE_KEY", kKey}, {"TMPDIR", dir_.path().string()}};
    }
    std::vector<std::string> args(bool wiping) const {
        if (wiping) return {tool_.string(), "wipe", data().string()};
        return {tool_.string(), "forget", data().string(), std::string(kWord)};
    }

    // A fresh data folder: rows written straight into the file over many commits, one in ten
    // naming the word, an imported scan whose text names it, two answer files (one naming it),
    // and a database kept by a restore.
    void seed() {
        fs::remove_all(data());
        fs::create_directories(data() / "asks");
        fs::create_directories(data() / "scans");
        std::ofstream(answer()) << "Q: Who signed?\nA: Zorbalina did.\n";
        std::ofstream(other_answer()) << "Q: Who called?\nA: Ann.\n";
        std::ofstream(scan()) << "picture bytes";
        {
            auto before = store::Store::open_file(kept(), keyring_);
            ASSERT_TRUE(before) << before.error();
        }
        auto store = store::Store::open(data(), keyring_);
        ASSERT_TRUE(store) << store.error();
        auto& db = store->db();
        for (int from = 0; from < kActivities; from += 100) {
            std::string sql = "BEGIN;";
            for (int i = from; i < from + 100; ++i) {
                const std::string word = i % 10 == 0 ? std::string(kWord) : "nobody";
                sql += fmt::format(
                    "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, "
                    "scope) VALUES ({0}, 'Editor', 'Notes with {1} {0}', {0}, {0}, 'work');"
                    "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES "
                    "({0}, {0}, 'the budget review {1} signed the lease of round {0}', 'h{0}');"
                    "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, "
                    "people, organizations, dates, numbers, projects, decisions, keep, "
                    "confidence, dropped, model, group_key) VALUES ({0}, {0}, {0}, 'note', "
                    "'Lease with {1}', '{1} signed the lease', '[\"{1}\"]', '[]', '[]', '[]', "
                    "'[]', '[]', 1, 0.9, 0, 'm', 'g{0}');",
                    i + 1, word);
            }
            ASSERT_TRUE(db.exec(sql + "COMMIT;"));
        }
        const std::vector<std::string> chunks = {"Dear Zorbalina, the lease is signed"};
        ASSERT_TRUE(store->add_document_file(scan().string(), 13, 1, chunks, 1));
        ASSERT_TRUE(db.exec("VACUUM"));
    }

    std::chrono::milliseconds whole_run(bool wiping) {
        seed();
        auto child = testing::start_ready(args(wiping), env(), dir_.path());
        const auto took = testing::time_until(*child, wiping ? "wiped" : "forgot");
        EXPECT_EQ(child->wait(30s), 0) << child->output();
        return took;
    }

    std::vector<std::string> pages_with(std::string_view word) {
        const auto key = vault::key_bytes(kKey).value();
        return testing::pages_holding(testing::decrypted_pages(data() / "memory.db", key), word);
    }

    // The next start's steps before the program runs, then what they must have left.
    void next_start_keeps_the_promise(bool wiping, const std::string& output) {
        int64_t mentions = 0, activities = 0;
        {
            auto store = store::Store::open(data(), keyring_);
            ASSERT_TRUE(store) << store.error() << output;
            finish_owed_cleanup_at_start(*store, data());
            // What the clean-up lane then does after start, step by step.
            for (int step = 0; step < 100'000; ++step) {
                auto cleared = store->clean_owed_step(256);
                ASSERT_TRUE(cleared) << cleared.error() << output;
                if (*cleared == store::CleanStep::kNothingOwed) break;
                ASSERT_EQ(*cleared, store::CleanStep::kMore) << output;
            }
            (void)remove_unnamed_pictures_and_scans(*store, data(), &keyring_);
            auto& db = store->db();
            EXPECT_EQ(db.query_text("PRAGMA quick_check").value().value_or(""), "ok") << output;
            mentions = db.query_int64(
                             "SELECT count(*) FROM snapshots WHERE text LIKE "
                             "'%zorbalina%'")
                           .value()
                           .value_or(-1);
            activities = db.query_int64("SELECT count(*) FROM activities").value().value_or(-1);
            EXPECT_EQ(db.query_int64("SELECT count(*) FROM owed_cleanup").value().value_or(-1), 0)
                << output;
        }
        const bool committed = wiping ? activities == 0 : mentions == 0;
        ++(committed ? committed_ : untouched_);
        if (!committed) {
            // Killed before its commit: nothing was forgotten or wiped, nothing removed.
            EXPECT_EQ(wiping ? activities : mentions, kActivities / (wiping ? 1 : 10)) << output;
            for (const fs::path& file : {answer(), other_answer(), scan(), kept()})
                EXPECT_TRUE(fs::exists(file)) << file << output;
            return;
        }
        for (std::string_view part : {kWord, kWord.substr(1)}) {
            const std::vector<std::string> pages = pages_with(part);
            EXPECT_TRUE(pages.empty())
                << part << " is still on " << pages.size() << " pages, first "
                << (pages.empty() ? "" : pages.front()) << output;
        }
        EXPECT_FALSE(fs::exists(answer())) << output;
        EXPECT_FALSE(fs::exists(scan())) << output;
        // A forget spares what did not hold the word; a wipe takes every made file.
        EXPECT_EQ(fs::exists(other_answer()), !wiping) << output;
        EXPECT_EQ(fs::exists(kept()), !wiping) << output;
    }

    void rounds(bool wiping) {
        const auto whole = whole_run(wiping);
        next_start_keeps_the_promise(wiping, "(the whole run)");
        std::mt19937 random(wiping ? 20261229 : 20261230);
        std::uniform_int_distribution<int64_t> moment(0, whole.count() + whole.count() / 10);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(::testing::Message() << "round " << round);
            seed();
            auto child = testing::start_ready(args(wiping), env(), dir_.path());
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            child->signal(SIGKILL);
            (void)child->wait(10s);
            next_start_keeps_the_promise(wiping, child->output());
        }
        RecordProperty("rounds_committed", committed_);
        RecordProperty("rounds_killed_before_the_commit", untouched_);
    }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
    int committed_ = 0, untouched_ = 0;
    const fs::path tool_ = fs::path(KV_BUILD_DIR) / "kv_data_crash";
};

TEST_F(ForgetWipeCrash, AForgetKilledAnywhereIsFinishedByTheNextStart) {
    rounds(false);
}

TEST_F(ForgetWipeCrash, AWipeKilledAnywhereIsFinishedByTheNextStart) {
    rounds(true);
}

}  // namespace
}  // namespace kv::app
