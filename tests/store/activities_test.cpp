// The activities table on a real encrypted database: the memory engine's pick and settle,
// notes and imported items, the listing and re-scoping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.h"
#include "privacy/work_scope.h"
#include "store/settings.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

class Activities : public testing::StoreTest {
  protected:
    int64_t with_snapshot(const std::string& app, int64_t start, int64_t end,
                          const std::string& body) {
        const int64_t id = activity(app, start, end);
        EXPECT_TRUE(store().add_written_snapshot(id, body, start).value());
        return id;
    }
    std::string status(int64_t id) {
        return text("SELECT memory_status FROM activities WHERE id = " + std::to_string(id));
    }
};

TEST_F(Activities, NextForMemoryTakesUrgentFirstAndNeverOneWithoutSnapshots) {
    const int64_t cutoff = 1'000'000;
    const int64_t empty_old = activity("Files", 10, 20);
    const int64_t empty_recent = activity("Files", 999'000, cutoff + 5);
    const int64_t old_pending = with_snapshot("Editor", 100, 200, "old work");
    const int64_t older_pending = with_snapshot("Editor", 50, 300, "older work");
    const int64_t recent_pending = with_snapshot("Editor", 900'000, cutoff + 1, "still going");
    const int64_t urgent = with_snapshot("Scan", 990'000, cutoff + 10, "scan text");
    ASSERT_TRUE(store().mark_activity_urgent(urgent));

    auto next = store().next_activity_for_memory(cutoff).value();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, urgent);  // ended a moment ago, still first
    EXPECT_EQ(status(empty_old), "skipped");
    EXPECT_EQ(status(empty_recent), "pending");  // not ended before the cutoff yet

    ASSERT_TRUE(store().settle_activity(urgent, "done", next->snapshot_mark).value());
    next = store().next_activity_for_memory(cutoff).value();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, older_pending);  // the oldest start
    ASSERT_TRUE(store().settle_activity(older_pending, "kept_local", next->snapshot_mark).value());
    next = store().next_activity_for_memory(cutoff).value();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, old_pending);
    ASSERT_TRUE(store().settle_activity(old_pending, "failed", next->snapshot_mark).value());
    EXPECT_EQ(store().next_activity_for_memory(cutoff).value(),
              std::nullopt);  // recent_pending waits
    EXPECT_EQ(status(recent_pending), "pending");
}

TEST_F(Activities, DoneNeverOverwritesAPendingSetAfterThePick) {
    const int64_t id = with_snapshot("Editor", 0, 10, "first text");
    const auto picked = store().next_activity_for_memory(1'000).value();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, id);
    EXPECT_EQ(picked->snapshot_mark, number("SELECT MAX(id) FROM snapshots"));
    // While the engine works, capture stores a new text of the activity.
    ASSERT_TRUE(store().add_written_snapshot(id, "second text", 20).value());
    EXPECT_FALSE(store().settle_activity(id, "done", picked->snapshot_mark).value());
    EXPECT_EQ(status(id), "pending");
    // The next pick sees the new text and may settle it.
    const auto again = store().next_activity_for_memory(1'000).value();
    ASSERT_TRUE(again);
    EXPECT_TRUE(store().settle_activity(id, "done", again->snapshot_mark).value());
    EXPECT_EQ(status(id), "done");
}

TEST_F(Activities, NotesAndImportedItemsKeepTheirTextAsWritten) {
    struct Row {
        std::string text;
        std::string title;
    };
    const Row notes[] = {
        {"\n  \nCall Ana about the lease\nok", "Call Ana about the lease"},
        {" \n\t\n", "Note"},
        {std::string(100, 'w') + "\nrest", std::string(80, 'w')},
        {"   " + std::string(78, 'x') + " y and more", std::string(78, 'x') + " y"},
    };
    int64_t at = 1'000;
    for (const Row& row : notes) {
        const int64_t id = store().add_note(row.text, at, "Note").value();
        EXPECT_EQ(
            rows("SELECT app_name, app_path, window_title, url, started_at, ended_at, scope FROM "
                 "activities "
                 "WHERE id = " +
                 std::to_string(id)),
            (std::vector<std::string>{"Note|NULL|" + row.title + "|NULL|" + std::to_string(at) +
                                      "|" + std::to_string(at + 60'000) + "|personal"}));
        at += 100'000;
    }
    // The same short line in three notes is no chrome, and a two-letter line stays.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            store().add_note("Call Ana\nok\nitem " + std::to_string(i), at + i, "Voice note"));
    const int64_t imported =
        store()
            .add_imported_activity("Acme CRM", "Deal 42", "https://crm.example/deal/42",
                                   "Stage\nWon", at)
            .value();
    EXPECT_EQ(text("SELECT text FROM snapshots WHERE captured_at = " + std::to_string(at + 2)),
              "Call Ana\nok\nitem 2");
    EXPECT_EQ(rows("SELECT a.url, s.text, s.raw_text FROM activities a JOIN snapshots s ON "
                   "s.activity_id = a.id "
                   "WHERE a.id = " +
                   std::to_string(imported)),
              (std::vector<std::string>{"https://crm.example/deal/42|Stage\nWon|"}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM source_lines"), 0);
    // A blank note stores no snapshot; its activity stays for the engine to skip.
    EXPECT_EQ(number("SELECT snapshot_count FROM activities WHERE window_title = 'Note'"), 0);

    // The start-up re-clean leaves them as they are.
    const auto counts = store().reclean_snapshots();
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->removed, 0);
    EXPECT_EQ(text("SELECT text FROM snapshots WHERE captured_at = " + std::to_string(at + 2)),
              "Call Ana\nok\nitem 2");
}

TEST_F(Activities, ListingNewestFirstWithPreview) {
    const int64_t a = activity("Editor", 100, 150);
    const int64_t b = activity("Firefox", 200, 260, "https://example.com/");
    ASSERT_TRUE(store().add_written_snapshot(b, std::string(300, 'p'), 210).value());
    ASSERT_TRUE(store().add_written_snapshot(b, "newest text", 250).value());
    exec("UPDATE activities SET scope = 'work' WHERE id = " + std::to_string(b));

    const auto all = store().activities_before(std::nullopt, 10).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(
        json::to_text(all[0]),
        R"({"id":2,"appName":"Firefox","appPath":null,"windowTitle":"Title","url":"https://example.com/",)"
        R"("startedAt":200,"endedAt":260,"snapshotCount":2,"preview":"newest text","scope":"work"})");
    EXPECT_EQ(all[1].id, a);
    EXPECT_EQ(all[1].preview, std::nullopt);
    EXPECT_EQ(store().activities_before(200, 10).value().size(), 1u);
    EXPECT_EQ(store().activities_before(std::nullopt, 1).value()[0].id, b);

    exec("UPDATE activities SET window_title = x'0102' WHERE id = " +
         std::to_string(a));  // an unreadable row
    EXPECT_FALSE(store().activities_before(std::nullopt, 10));
}

TEST_F(Activities, RescopeWritesOnlyWhatChanged) {
    activity("Slack", 100, 200);
    activity("Spotify", 300, 400);
    activity("Slack", 10, 20);  // started before the window
    Settings defaults;
    EXPECT_EQ(store().rescope_activities(50, privacy::scope_rule(defaults)).value(), 1);
    EXPECT_EQ(rows("SELECT app_name, scope FROM activities ORDER BY id"),
              (std::vector<std::string>{"Slack|work", "Spotify|personal", "Slack|personal"}));
    EXPECT_EQ(store().rescope_activities(50, privacy::scope_rule(defaults)).value(), 0);
    Settings own;
    own.workApps = {"Spotify"};
    EXPECT_EQ(store().rescope_activities(0, privacy::scope_rule(own)).value(), 2);
}

TEST_F(Activities, TrivialRowsAreDeletedOnlyWithoutSnapshotsAndUnderTheLength) {
    const int64_t short_empty = activity("A", 0, 2'999);
    const int64_t long_empty = activity("B", 0, 3'000);
    const int64_t short_with_text = with_snapshot("C", 0, 100, "text");
    EXPECT_TRUE(store().delete_trivial_activity(short_empty, 3'000).value());
    EXPECT_FALSE(store().delete_trivial_activity(long_empty, 3'000).value());
    EXPECT_FALSE(store().delete_trivial_activity(short_with_text, 3'000).value());
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 2);
}

}  // namespace
}  // namespace kv::store
