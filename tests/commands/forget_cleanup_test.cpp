// Forgetting through the command, on a real encrypted database, as far as the bytes and the
// files go: a database whose rows were written straight into the file (as an older version or
// an import leaves them) and then compacted, one word forgotten, every page of memory.db and
// every frame of its log read with the key by the test's own reader; the scan copies and
// pictures made from the matched rows; what the status says while a compaction is owed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_caller.h"
#include "commands/made_files.h"
#include "commands/status_commands.h"
#include "state/app_state.h"
#include "store/forget.h"
#include "store/owed_cleanup.h"
#include "store/store.h"
#include "support/lease_rows.h"
#include "support/page_reader.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// No other word of the corpus begins with "z" or "q".
constexpr std::string_view kWord = "Zorbalina";
constexpr int kActivities = 3'000;

class ForgetCleanup : public ::testing::Test {
  protected:
    state::AppState& state() { return state_; }
    fs::path data() const { return program_.data_dir(); }
    void exec(const std::string& sql) {
        auto done = base::lock(state().store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error();
    }
    int64_t number(const std::string& sql) {
        auto value = base::lock(state().store)->db().query_int64(sql);
        EXPECT_TRUE(value) << value.error();
        return value && *value ? **value : -1;
    }
    Json ok(const std::string& name, const Json& args = Json::object()) {
        const std::string answer = program_.call(name, args, std::chrono::seconds(60));
        EXPECT_TRUE(answer.starts_with("ok: ")) << name << ": " << answer;
        return answer.starts_with("ok: ") ? Json::parse(answer.substr(4)) : Json();
    }
    std::vector<std::string> pages_with(std::string_view word) {
        const auto key = vault::key_bytes(
            *vault::read(program_.memory_keyring(), vault::kDatabaseKeyEntry).value());
        return testing::pages_holding(testing::decrypted_pages(data() / "memory.db", key.value()),
                                      word);
    }
    // True once the clean-up lane has nothing owed left; polled, at most a minute.
    bool cleared_within_a_minute() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) {
            if (number("SELECT count(*) FROM owed_cleanup") == 0 && !state().cleanup_lane.busy())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void expect_on_no_page(std::string_view word) {
        for (std::string_view part : {word, word.substr(1)}) {
            const std::vector<std::string> pages = pages_with(part);
            EXPECT_TRUE(pages.empty()) << part << " is still on " << pages.size()
                                       << " pages, first " << (pages.empty() ? "" : pages.front());
        }
    }
    // Rows written straight into the file, many commits, one in ten naming the word.
    void seed_directly() {
        for (int from = 0; from < kActivities; from += 100)
            exec(testing::lease_rows_sql(from, 100, kWord));
    }

    testing::CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
};

// The rows rewritten by a forget sit on pages that SQLite rebuilds, and a rebuilt page keeps
// the old rows in the room between its cell pointers and its cells: also right after a VACUUM.
TEST_F(ForgetCleanup, AForgetOnASeededCompactedDatabaseLeavesTheWordOnNoPage) {
    seed_directly();
    exec("VACUUM");
    ASSERT_FALSE(pages_with(kWord).empty());  // the reader sees the word where it is

    const Json counts = ok("forget_term", {{"term", std::string(kWord)}});
    EXPECT_EQ(counts["snapshots"], kActivities / 10);
    EXPECT_EQ(counts["memories"], kActivities / 10);
    EXPECT_EQ(counts["windowTitles"], kActivities / 10);
    EXPECT_EQ(counts["backupsBefore"], 0);
    // The clearing runs on its own lane, with no engine, no model and nobody idle.
    ASSERT_TRUE(cleared_within_a_minute());
    expect_on_no_page(kWord);
    EXPECT_EQ(base::lock(state().store)->db().query_text("PRAGMA integrity_check").value(), "ok");
    EXPECT_EQ(number("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'nobody'"),
              kActivities - kActivities / 10);
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'lease'"),
              kActivities / 2);
    for (std::string_view index : {"memories_fts", "facts_fts", "activities_fts", "snapshots_fts"})
        EXPECT_TRUE(
            base::lock(state().store)
                ->db()
                .exec(fmt::format("INSERT INTO {0}({0}) VALUES ('integrity-check')", index)))
            << index;
}

// The imported scan whose text held the word, and the picture of a snapshot that held it, go
// with the forget and are counted; a scan and a picture of other rows stay.
TEST_F(ForgetCleanup, AForgetRemovesTheScanCopyAndThePicturesOfTheRowsThatHeldTheWord) {
    const fs::path scans = data() / "scans";
    const fs::path shots = data() / "shots";
    fs::create_directories(scans);
    fs::create_directories(shots);
    struct Made {
        fs::path file;
        std::string text;
        bool scan;  // else a captured picture
        bool stays;
    };
    const std::vector<Made> made = {
        {scans / "qf.png", "Quillfeather signed the harbour contract", true, false},
        {scans / "other.png", "Ann signed the lease", true, true},
        {shots / "3-30.jpg", "Mail from Quillfeather about the harbour", false, false},
        {shots / "4-40.jpg", "Mail from Ann about the lease", false, true},
    };
    for (const Made& m : made) {
        auto store = base::lock(state().store);
        std::ofstream(m.file) << "picture bytes";
        if (m.scan) {
            const std::vector<std::string> chunks = {m.text};
            ASSERT_TRUE(store->add_document_file(m.file.string(), 13, 1, chunks, 1));
            auto activity = store->insert_activity("Scan", std::nullopt, m.file.filename().string(),
                                                   "file://" + m.file.string(), 1, "work");
            ASSERT_TRUE(activity);
            ASSERT_TRUE(store->add_snapshot(*activity, m.text, 1));
        } else {
            auto activity =
                store->insert_activity("Mail", std::nullopt, "Inbox", std::nullopt, 2, "work");
            ASSERT_TRUE(activity);
            auto snapshot = store->add_snapshot(*activity, m.text, 2);
            ASSERT_TRUE(snapshot && *snapshot);
            ASSERT_TRUE(store->set_snapshot_image(**snapshot, m.file.string()));
        }
    }

    const Json counts = ok("forget_term", {{"term", "quillfeather"}});
    EXPECT_EQ(counts["scanCopies"], 1);
    EXPECT_EQ(counts["pictures"], 1);
    EXPECT_EQ(counts["files"], 1);
    for (const Made& m : made) EXPECT_EQ(fs::exists(m.file), m.stays) << m.file;
    // The files are settled at once; the pages are the clean-up lane's.
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup WHERE kind = 'file'"), 0);
    EXPECT_TRUE(cleared_within_a_minute());
}

// A forget stopped right after its commit leaves the clearing owed, and the status says so
// until it has run; the files it owes are finished by the next forget of any term, whose lane
// clears the pages too.
TEST_F(ForgetCleanup, TheStatusSaysAnOwedClearingAndARepeatedForgetFinishesIt) {
    seed_directly();
    fs::create_directories(data() / "asks");
    const fs::path answer = data() / "asks" / "1.txt";
    std::ofstream(answer) << "Q: Who signed?\nA: Zorbalina.\n";
    // The store's own forget, as a run stopped right after its commit leaves it.
    auto counts =
        base::lock(state().store)->forget_term(std::string(kWord), nullptr, {answer.string()});
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup WHERE kind = 'compaction'"), 1);
    EXPECT_EQ(ok("get_status", {{"todayStart", 0}})["cleanup"], std::string(kCompactionOwed));

    // The files go at once; the pages are the lane's.
    const FinishedCleanup files = finish_owed_cleanup(*base::lock(state().store), data());
    EXPECT_EQ(files.answer_files, 1u);
    EXPECT_TRUE(files.clearing_owed);
    EXPECT_FALSE(fs::exists(answer));
    EXPECT_EQ(ok("get_status", {{"todayStart", 0}})["cleanup"], std::string(kCompactionOwed));

    // A forget of a word found nowhere sets the lane on what is owed.
    const Json again = ok("forget_term", {{"term", std::string(kWord)}});
    EXPECT_EQ(again["snapshots"], 0);
    ASSERT_TRUE(cleared_within_a_minute());
    EXPECT_TRUE(ok("get_status", {{"todayStart", 0}})["cleanup"].is_null());
    expect_on_no_page(kWord);
}

// A seeded database with an activity waiting for its memory: the forget's clearing does not
// wait for the engine (none runs here), and "Delete everything" leaves no word of the deleted
// facts in any index, facts_fts included.
TEST_F(ForgetCleanup, AWipeLeavesNoWordOfItsFactsOnAnyPage) {
    seed_directly();
    exec("VACUUM");
    exec(
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, memory_status) "
        "VALUES ('Mail', 'Inbox', 1, 2, 'pending')");
    ASSERT_FALSE(pages_with(kWord).empty());
    ok("wipe_all");
    ASSERT_TRUE(cleared_within_a_minute());
    expect_on_no_page(kWord);
    EXPECT_EQ(number("SELECT count(*) FROM facts_fts WHERE facts_fts MATCH 'lease'"), 0);
    exec("INSERT INTO facts_fts(facts_fts) VALUES ('integrity-check')");
}

// Owed removals read from the database stay among the files the program made: rows naming
// the database, the models, a path outside the data folder, a ".." path or a linked folder
// that leads out remove nothing and are settled.
TEST_F(ForgetCleanup, OwedRowsOutsideTheMadeFilesRemoveNothing) {
    const fs::path outside = data().parent_path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(data() / "models");
    fs::create_directories(data() / "asks");
    fs::create_directories(data() / "shots");
    std::ofstream(data() / "models" / "m.gguf") << "weights";
    std::ofstream(outside / "keep.txt") << "theirs";
    std::ofstream(data() / "connectors.json") << "{}";
    fs::create_directory_symlink(outside, data() / "shots" / "away");
    std::ofstream(data() / "asks" / "2.txt") << "an answer";
    struct Row {
        fs::path path;
        fs::path stays;  // what must still be there afterwards
    };
    const std::vector<Row> rows = {
        {data() / "memory.db", data() / "memory.db"},
        {data() / "models", data() / "models" / "m.gguf"},
        {data() / "models" / "m.gguf", data() / "models" / "m.gguf"},
        {outside / "keep.txt", outside / "keep.txt"},
        {data() / "asks" / ".." / "connectors.json", data() / "connectors.json"},
        {data() / "connectors.json", data() / "connectors.json"},
        {data() / "shots" / "away" / "keep.txt", outside / "keep.txt"},
        {fs::path("asks") / "2.txt", data() / "asks" / "2.txt"},
        {data() / "db.before-restore-12x", data() / "memory.db"},
    };
    for (const Row& row : rows)
        exec(fmt::format("INSERT INTO owed_cleanup(kind, path) VALUES ('file', '{}')",
                         row.path.string()));
    const FinishedCleanup done = finish_owed_cleanup(*base::lock(state().store), data());
    EXPECT_EQ(done.answer_files + done.pictures + done.scan_copies + done.other_files, 0u);
    for (const Row& row : rows) EXPECT_TRUE(fs::exists(row.stays)) << row.path;
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup"), 0);
    // A made file itself still goes.
    exec(fmt::format("INSERT INTO owed_cleanup(kind, path) VALUES ('file', '{}')",
                     (data() / "asks" / "2.txt").string()));
    EXPECT_EQ(finish_owed_cleanup(*base::lock(state().store), data()).answer_files, 1u);
    EXPECT_FALSE(fs::exists(data() / "asks" / "2.txt"));
}

}  // namespace
}  // namespace kv::commands
