// Forgetting reaches the file's bytes: a database of a few thousand rows written over many
// commits (so that its full-text indexes hold many segments), one word forgotten, then every
// page of memory.db and every frame of its log read with the key by the test's own reader. No
// page may still hold the word: not a freed page, not the unused space of a page, not an old
// segment of an index, not an old page image in the log.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/memory_keyring.h"
#include "store/forget.h"
#include "store/owed_cleanup.h"
#include "support/full_disk.h"
#include "support/lease_rows.h"
#include "support/page_reader.h"
#include "support/store_fixture.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::testing {
namespace {

// No other word of the corpus begins with "z": an index leaf stores a word after the part it
// shares with the word before it, so the whole word is on the page in full.
constexpr std::string_view kWord = "Zorbalina";
constexpr int kActivities = 3'000;
constexpr int kPerCommit = 100;

class ForgetBytes : public StoreTest {
  protected:
    void fill() {
        for (int from = 0; from < kActivities; from += kPerCommit)
            exec(lease_rows_sql(from, kPerCommit, kWord));
    }
    std::vector<uint8_t> key() {
        return vault::key_bytes(*vault::read(keyring_, vault::kDatabaseKeyEntry).value()).value();
    }
    std::vector<std::string> holding(std::string_view word) {
        return pages_holding(decrypted_pages(dir_ / "memory.db", key()), word);
    }
};

TEST_F(ForgetBytes, NoPageOfTheFileOrItsLogHoldsAForgottenWord) {
    fill();
    ASSERT_EQ(key().size(), 32u);
    // The reader sees the word where it is: otherwise finding it nowhere would prove nothing.
    ASSERT_FALSE(holding(kWord).empty());

    auto counts = store().forget_term(std::string(kWord));
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->snapshots, static_cast<uint64_t>(kActivities / 10));
    EXPECT_EQ(counts->memories, static_cast<uint64_t>(kActivities / 10));
    EXPECT_EQ(counts->facts, static_cast<uint64_t>(kActivities / 10));
    EXPECT_EQ(counts->window_titles, static_cast<uint64_t>(kActivities / 10));
    // The indexes lost the word with the rows; their older segments and the pages rebuilt
    // still owe the clearing, which the clean-up lane runs in steps like these.
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup WHERE kind = 'compaction'"), 1);
    int steps = 0;
    for (;; ++steps) {
        auto step = store().clean_owed_step(256);
        ASSERT_TRUE(step) << step.error();
        if (*step == store::CleanStep::kNothingOwed) break;
        ASSERT_EQ(*step, store::CleanStep::kMore);
        ASSERT_LT(steps, 100'000);
    }
    EXPECT_GT(steps, 1);  // in slices, not one long hold
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup"), 0);

    // The word, and its tail (which a leaf holds when it shares a first letter with the word
    // before it), are on no page.
    for (std::string_view part : {kWord, kWord.substr(1)}) {
        const std::vector<std::string> pages = holding(part);
        EXPECT_TRUE(pages.empty()) << part << " is still on " << pages.size() << " pages, first "
                                   << (pages.empty() ? "" : pages.front());
    }
    // The rest is whole: what the others said is still found.
    EXPECT_EQ(number("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'nobody'"),
              kActivities - kActivities / 10);
    EXPECT_EQ(number("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'lease'"),
              kActivities / 2);
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    for (std::string_view index : {"memories_fts", "facts_fts", "activities_fts", "snapshots_fts"})
        exec(fmt::format("INSERT INTO {0}({0}) VALUES ('integrity-check')", index));
    EXPECT_EQ(number("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'zorbalina'"),
              0);
}

// The merge that drops the word runs in slices while the user goes on writing. A write made
// meanwhile carries no part of it (FTS5 would otherwise have each writer take on a share of the
// merge under way: a slice's work or all of it, inside a note's own write), and a second word
// forgotten while the first's merge is under way is gathered into the merge and dropped too.
// Once done, the writers merge their own segments again.
TEST_F(ForgetBytes, WritesDuringTheMergeCarryNoneOfItAndASecondForgetJoinsIt) {
    constexpr std::string_view kSecond = "Zyxolvane";
    fill();
    for (int from = kActivities; from < kActivities + 1'000; from += kPerCommit)
        exec(lease_rows_sql(from, kPerCommit, kSecond));
    ASSERT_FALSE(holding(kSecond).empty());
    ASSERT_TRUE(store().forget_term(std::string(kWord)));

    const auto under_way = [&] {
        return number(
                   "SELECT count(*) FROM owed_cleanup WHERE kind = 'index' AND "
                   "path LIKE 'snapshots%:%'") == 1;
    };
    int steps = 0;
    const auto step = [&] {
        auto stepped = store().clean_owed_step(256);
        ASSERT_TRUE(stepped) << stepped.error();
        ASSERT_NE(*stepped, store::CleanStep::kShortOfSpace);
        ASSERT_LT(++steps, 100'000);
    };
    while (!under_way()) {
        ASSERT_EQ(number("SELECT count(*) FROM owed_cleanup WHERE path = 'snapshots_fts'"), 1)
            << "the index was merged in one slice: too small to show a merge under way";
        ASSERT_NO_FATAL_FAILURE(step());
    }

    // A note-sized write between slices: the rows it changes, the index's shadow rows with them.
    sqlite3* handle = store().db().handle();
    int written = 0;
    sqlite3_int64 most = 0;
    const auto write = [&] {
        const sqlite3_int64 before = sqlite3_total_changes64(handle);
        ++written;
        exec(
            fmt::format("INSERT INTO snapshots(activity_id, captured_at, text, text_hash) "
                        "VALUES (1, {0}, 'written meanwhile {0}', 'm{0}')",
                        written));
        most = std::max(most, sqlite3_total_changes64(handle) - before);
    };
    bool second = false;
    while (under_way() || !second) {
        // More writes than FTS5's unit of merge work (64 leaves), so that one would carry it.
        for (int i = 0; i < 70; ++i) write();
        if (!second) {
            ASSERT_TRUE(store().forget_term(std::string(kSecond)));
            second = true;
        }
        ASSERT_NO_FATAL_FAILURE(step());
    }
    // A write's own rows and, every sixteenth, the merge of the small segments the writes made.
    EXPECT_LT(most, 64) << "a write carried on the clearing's merge";
    for (;;) {
        auto stepped = store().clean_owed_step(256);
        ASSERT_TRUE(stepped) << stepped.error();
        if (*stepped == store::CleanStep::kNothingOwed) break;
        ASSERT_LT(++steps, 100'000);
        write();
    }
    for (std::string_view word : {kWord, kSecond})
        for (std::string_view part : {word, word.substr(1)})
            EXPECT_TRUE(holding(part).empty()) << part << " is still on a page";
    EXPECT_EQ(text("SELECT v FROM snapshots_fts_config WHERE k = 'automerge'"), "4");
    EXPECT_EQ(number("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'meanwhile'"),
              written);
    exec("INSERT INTO snapshots_fts(snapshots_fts) VALUES ('integrity-check')");
}

// A disk with less room than the clearing keeps spare: each step says it is short of space and
// writes nothing (the file and its log keep their size, so the disk is never filled by it);
// once the disk has room, the steps finish and no page holds the word.
TEST(ForgetBytesOnAShortDisk, TheClearingWaitsWritingNothingAndFinishesOnceThereIsRoom) {
    FullDisk disk("48m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << disk.why();
    platform::MemoryKeyring keyring;
    const std::filesystem::path data = disk.path() / "data";
    std::filesystem::create_directories(data);
    auto opened = store::Store::open(data, keyring);
    ASSERT_TRUE(opened) << opened.error();
    store::Store& store = *opened;
    for (int from = 0; from < kActivities; from += kPerCommit)
        ASSERT_TRUE(store.db().exec(lease_rows_sql(from, kPerCommit, kWord)));
    auto counts = store.forget_term(std::string(kWord));
    ASSERT_TRUE(counts) << counts.error();
    ASSERT_TRUE(store.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));

    const auto sizes = [&] {
        std::error_code ec;
        return std::pair(std::filesystem::file_size(data / "memory.db", ec),
                         std::filesystem::file_size(data / "memory.db-wal", ec));
    };
    const auto before = sizes();
    for (int tries = 0; tries < 3; ++tries) {
        auto step = store.clean_owed_step(256);
        ASSERT_TRUE(step) << step.error();
        EXPECT_EQ(*step, store::CleanStep::kShortOfSpace);
    }
    EXPECT_EQ(sizes(), before);
    EXPECT_EQ(store.db()
                  .query_int64("SELECT count(*) FROM owed_cleanup WHERE kind = 'compaction'")
                  .value()
                  .value_or(0),
              1);

    ASSERT_TRUE(disk.resize("256m"));
    for (int steps = 0;; ++steps) {
        auto step = store.clean_owed_step(256);
        ASSERT_TRUE(step) << step.error();
        if (*step == store::CleanStep::kNothingOwed) break;
        ASSERT_EQ(*step, store::CleanStep::kMore);
        ASSERT_LT(steps, 100'000);
    }
    const auto key =
        vault::key_bytes(*vault::read(keyring, vault::kDatabaseKeyEntry).value()).value();
    for (std::string_view part : {kWord, kWord.substr(1)})
        EXPECT_TRUE(pages_holding(decrypted_pages(data / "memory.db", key), part).empty()) << part;
}

}  // namespace
}  // namespace kv::testing
