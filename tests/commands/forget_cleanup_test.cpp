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
    for (std::string_view part : {kWord, kWord.substr(1)}) {
        const std::vector<std::string> pages = pages_with(part);
        EXPECT_TRUE(pages.empty()) << part << " is still on " << pages.size() << " pages, first "
                                   << (pages.empty() ? "" : pages.front());
    }
    // Nothing is owed any more, and the rest is whole.
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup"), 0);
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
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup"), 0);
}

// A forget's compaction that cannot run at once waits for the idle time, and the status says
// so until it has run; the files it owes are finished by the next forget of any term.
TEST_F(ForgetCleanup, TheStatusSaysAnOwedCompactionAndARepeatedForgetFinishesTheFiles) {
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

    // A file larger than the bound: the files go, the compaction waits.
    const FinishedCleanup waits = finish_owed_cleanup(*base::lock(state().store), data(), 1);
    EXPECT_EQ(waits.answer_files, 1u);
    EXPECT_TRUE(waits.compaction_waits);
    EXPECT_FALSE(fs::exists(answer));
    EXPECT_EQ(ok("get_status", {{"todayStart", 0}})["cleanup"], std::string(kCompactionOwed));

    // A forget of a word found nowhere finishes what is owed.
    const Json again = ok("forget_term", {{"term", std::string(kWord)}});
    EXPECT_EQ(again["snapshots"], 0);
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup"), 0);
    EXPECT_TRUE(ok("get_status", {{"todayStart", 0}})["cleanup"].is_null());
    EXPECT_TRUE(pages_with(kWord).empty());
}

}  // namespace
}  // namespace kv::commands
