// Snapshots on a real encrypted database: chrome lines learned per source, unchanged pages
// stored once, the text for the model, the detail view and the start-up re-clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/startup_reclean.h"
#include "json/record.h"
#include "store/hash.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

using Ids = std::optional<int64_t>;

const std::string kLongLine =
    "This paragraph is the body of the page and runs past sixty characters.";

class Snapshots : public testing::StoreTest {
  protected:
    std::optional<int64_t> add(int64_t activity_id, const std::string& raw, int64_t at) {
        auto stored = store().add_snapshot(activity_id, raw, at);
        EXPECT_TRUE(stored) << stored.error();
        return stored ? *stored : std::nullopt;
    }
    std::vector<std::string> texts(int64_t activity_id) {
        return rows("SELECT text FROM snapshots WHERE activity_id = " +
                    std::to_string(activity_id) + " ORDER BY id");
    }
};

TEST_F(Snapshots, ShortLineSeenOnTheThirdReadingOfASourceIsChrome) {
    const int64_t site = activity("Firefox", 0, 10, "https://www.example.com/a");
    const int64_t same_site = activity("Chrome", 20, 30, "https://example.com/b");
    const int64_t other_site = activity("Firefox", 40, 50, "https://other.example/");
    const std::string page = "Sign in\nHome\n" + kLongLine;

    ASSERT_TRUE(add(site, page, 1));
    EXPECT_FALSE(add(site, page, 2));       // unchanged: stored once
    ASSERT_TRUE(add(same_site, page, 21));  // third reading of example.com
    EXPECT_EQ(texts(site), (std::vector<std::string>{page}));
    EXPECT_EQ(texts(same_site), (std::vector<std::string>{kLongLine}));

    ASSERT_TRUE(add(other_site, page, 41));  // counted separately for another source
    EXPECT_EQ(texts(other_site), (std::vector<std::string>{page}));
    EXPECT_EQ(
        number("SELECT count FROM source_lines WHERE source = 'example.com' AND line_hash = '" +
               sha256_hex("Home") + "'"),
        3);
}

TEST_F(Snapshots, LongLinesAreNeverCountedOrDropped) {
    const int64_t id = activity("Editor", 0, 10);
    const std::string sixty_one(61, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(add(id, sixty_one + "\nreading " + std::to_string(i), i));
    EXPECT_EQ(texts(id).back(), sixty_one + "\nreading 3");
    EXPECT_EQ(number("SELECT COUNT(*) FROM source_lines WHERE line_hash = '" +
                     sha256_hex(sixty_one) + "'"),
              0);
}

TEST_F(Snapshots, ALineTwiceInOneReadingCountsOnceAndEmptyReadingsStillCount) {
    const int64_t id = activity("Editor", 0, 10);
    ASSERT_TRUE(add(id, "OK\n--\nBack\nBack\n\n", 1));  // "OK" and "--" dropped, "Back" kept once
    EXPECT_EQ(texts(id), (std::vector<std::string>{"Back"}));
    EXPECT_EQ(
        number("SELECT count FROM source_lines WHERE line_hash = '" + sha256_hex("Back") + "'"), 1);
    EXPECT_FALSE(add(id, "Back", 2));  // equal to the last snapshot
    EXPECT_FALSE(add(id, "Back", 3));  // chrome now: nothing left
    EXPECT_EQ(
        number("SELECT count FROM source_lines WHERE line_hash = '" + sha256_hex("Back") + "'"), 3);
    EXPECT_EQ(number("SELECT snapshot_count FROM activities WHERE id = " + std::to_string(id)), 1);
}

TEST_F(Snapshots, StoringHandsTheActivityBackAndAMissingActivityFails) {
    const int64_t id = activity("Editor", 0, 10);
    exec("UPDATE activities SET memory_status = 'done'");
    ASSERT_TRUE(add(id, kLongLine, 5));
    EXPECT_EQ(rows("SELECT memory_status, snapshot_count FROM activities"),
              (std::vector<std::string>{"pending|1"}));
    EXPECT_EQ(rows("SELECT captured_at, raw_text = text, text_hash FROM snapshots"),
              (std::vector<std::string>{"5|1|" + sha256_hex(kLongLine)}));

    auto missing = store().add_snapshot(999, kLongLine, 6);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(Snapshots, AFailedStoreKeepsNoCountsAndNoStatus) {
    const int64_t id = activity("Editor", 0, 10);
    exec("UPDATE activities SET memory_status = 'done'");
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON snapshots BEGIN SELECT RAISE(ABORT, 'disk is "
        "full'); END");
    auto stored = store().add_snapshot(id, "Home\n" + kLongLine, 1);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().find("disk is full"), std::string::npos) << stored.error();
    EXPECT_EQ(number("SELECT COUNT(*) FROM source_lines"), 0);
    EXPECT_EQ(text("SELECT memory_status FROM activities"), "done");
}

TEST_F(Snapshots, TextForTheModelWithinItsBudget) {
    const int64_t id = activity("Editor", 0, 10);
    ASSERT_TRUE(store().add_written_snapshot(id, "alpha line\nbeta line", 1).value());
    ASSERT_TRUE(store().add_written_snapshot(id, "beta line\ngamma line\nx", 2).value());
    struct Row {
        std::size_t budget;
        std::string text;
    };
    const Row budgets[] = {
        {1000, "alpha line\nbeta line\ngamma line\nx"},  // each line once
        {10, ""},  // the separator counts before the first line
        {11, "alpha line"},
        {31, "alpha line\nbeta line\ngamma line"},
        {30, "alpha line\nbeta line"},  // "gamma line" does not fit; "x" is not tried
    };
    for (const Row& row : budgets)
        EXPECT_EQ(store().snapshot_texts(id, row.budget).value(), row.text) << row.budget;
}

TEST_F(Snapshots, DetailOfAnActivity) {
    EXPECT_EQ(store().activity_snapshots(42).value(), std::nullopt);
    const int64_t id = activity("Editor", 0, 10);
    const auto first = add(id, "  Draft  one\n" + kLongLine, 1);
    ASSERT_TRUE(store().set_snapshot_image(*first, "/data/shots/1-1.jpg"));
    ASSERT_TRUE(store().add_written_snapshot(id, "typed", 2).value());
    const auto detail = store().activity_snapshots(id).value();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->activity.snapshot_count, 2);
    EXPECT_EQ(detail->activity.preview, "typed");
    ASSERT_EQ(detail->snapshots.size(), 2u);
    EXPECT_EQ(json::to_text(detail->snapshots[0]),
              R"({"id":1,"capturedAt":1,"text":"Draft one\n)" + kLongLine +
                  R"(","raw":"  Draft  one\n)" + kLongLine + R"(","image":"/data/shots/1-1.jpg"})");
    EXPECT_EQ(json::to_text(detail->snapshots[1]),
              R"({"id":2,"capturedAt":2,"text":"typed","raw":"typed","image":null})");
}

TEST_F(Snapshots, RecleanReturnsItsCounts) {
    const int64_t page = activity("Firefox", 0, 10, "https://example.com/");
    const int64_t code = activity("visual studio code", 0, 10);
    const int64_t note = activity("Note", 0, 10);
    // Rows from before raw texts were kept, and one of them repeats its predecessor once cleaned.
    exec(
        "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES "
        "(" +
        std::to_string(page) +
        ", 1, 'Menu  bar\nFirst body line here', 'h1'), "
        "(" +
        std::to_string(page) +
        ", 2, 'Menu bar\nFirst body line here', 'h2'), "
        "(" +
        std::to_string(code) + ", 3, 'int main() {}', 'h3')");
    exec("UPDATE activities SET snapshot_count = 2 WHERE id = " + std::to_string(page));
    exec("UPDATE activities SET snapshot_count = 1 WHERE id = " + std::to_string(code));
    ASSERT_TRUE(store().add_written_snapshot(note, "ok", 4).value());
    ASSERT_TRUE(store().any_snapshot_without_raw().value());

    const auto counts = store().reclean_snapshots();
    ASSERT_TRUE(counts) << counts.error();
    // 4 read; raw 30 + 29 + 13 + 2 characters; kept 29 + 2; removed the repeat and the code row.
    EXPECT_EQ(*counts, (RecleanCounts{4, 74, 31, 2}));
    EXPECT_FALSE(store().any_snapshot_without_raw().value());
    EXPECT_EQ(rows("SELECT activity_id, text, raw_text, text_hash = '" +
                   sha256_hex("Menu bar\nFirst body line here") + "' FROM snapshots ORDER BY id"),
              (std::vector<std::string>{std::to_string(page) +
                                            "|Menu bar\nFirst body line here|Menu  bar\nFirst body "
                                            "line here|1",
                                        std::to_string(note) + "|ok||0"}));
    EXPECT_EQ(rows("SELECT id, snapshot_count FROM activities ORDER BY id"),
              (std::vector<std::string>{std::to_string(page) + "|1", std::to_string(code) + "|0",
                                        std::to_string(note) + "|1"}));
    // The full-text index holds what is left.
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'body'"), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'main'"), 0);
}

}  // namespace
}  // namespace kv::store

namespace kv::capture {
namespace {

class StartupReclean : public testing::StoreTest {};

TEST_F(StartupReclean, RunsOnlyWhileRawTextsAreMissing) {
    const int64_t id = activity("Editor", 0, 10);
    ASSERT_TRUE(store().add_snapshot(id, "Kept line of text", 1).value());
    EXPECT_FALSE(reclean_snapshots_if_needed(store()));  // every row has its raw text

    exec("INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (" +
         std::to_string(id) + ", 2, 'Older  reading', 'h')");
    testing::LogCapture log;
    EXPECT_TRUE(reclean_snapshots_if_needed(store()));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"recleaned 1 snapshots: 14 \u2192 13 chars, 0 removed"}));
    EXPECT_FALSE(reclean_snapshots_if_needed(store()));
}

// One older row among many: it alone is cleaned again, in batches that each commit, and the
// rows that have their reading keep their text as it is.
TEST_F(StartupReclean, OnlyTheRowsWithoutTheirReadingAreCleanedAgain) {
    const int64_t id = activity("Editor", 0, 10);
    std::string values;
    for (int i = 1; i <= 600; ++i) {
        if (!values.empty()) values += ", ";
        // A stored text that a re-clean of its raw text would change.
        values += "(" + std::to_string(id) + ", " + std::to_string(i) + ", 'Kept  " +
                  std::to_string(i) + "', 'h', 'Kept  " + std::to_string(i) + "')";
    }
    exec("INSERT INTO snapshots(activity_id, captured_at, text, text_hash, raw_text) VALUES " +
         values);
    exec("INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (" +
         std::to_string(id) + ", 700, 'Older  reading', 'h')");
    exec("UPDATE snapshots SET raw_text = NULL WHERE captured_at = 300");
    testing::LogCapture log;
    SnapshotReclean reclean;
    int batches = 0;
    while (reclean.step(store())) ++batches;
    EXPECT_TRUE(reclean.recleaned());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"recleaned 2 snapshots: 23 \u2192 21 chars, 0 removed"}));
    EXPECT_EQ(number("SELECT count(*) FROM snapshots WHERE text LIKE 'Kept  %'"), 599);
    EXPECT_EQ(text("SELECT text || '|' || raw_text FROM snapshots WHERE captured_at = 300"),
              "Kept 300|Kept  300");
    EXPECT_EQ(number("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'older'"), 1);
    EXPECT_FALSE(store().any_snapshot_without_raw().value());
}

}  // namespace
}  // namespace kv::capture
