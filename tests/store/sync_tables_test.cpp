// The sync ledger, state and outbox in a real encrypted store.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "json/record.h"
#include "store/outbox_entry.h"
#include "store/sync_records.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

class SyncTables : public testing::StoreTest {
  protected:
    int64_t record(const std::string& kind, int64_t item, int64_t at,
                   const std::string& title = "t", const std::string& visibility = "team",
                   const std::string& payload = "{}", const std::string& org = "acme") {
        auto id = store().record_sync_log({.kind = kind,
                                           .item_id = item,
                                           .title = title,
                                           .visibility = visibility,
                                           .org_id = org,
                                           .server_url = "https://" + org + ".example",
                                           .synced_at = at,
                                           .payload_hash = "h" + std::to_string(at),
                                           .reason = "r",
                                           .payload = payload});
        EXPECT_TRUE(id) << id.error();
        return id.value_or(-1);
    }
    std::vector<int64_t> page_ids(LedgerCursor cursor, int64_t limit) {
        auto page = store().sync_log_page(cursor, limit);
        EXPECT_TRUE(page) << page.error();
        std::vector<int64_t> ids;
        for (const auto& row : page.value_or(std::vector<SyncLogEntry>{})) ids.push_back(row.id);
        return ids;
    }
};

TEST_F(SyncTables, ALiveRowIsUpdatedAndARemovedOneIsKeptBesideANewOne) {
    const int64_t first = record("memory", 1, 10, "old", "team", "{}", "acme");
    EXPECT_EQ(record("memory", 1, 20, "new", "org", R"({"summary":"s"})", "globex"), first);
    auto rows = store().sync_log_page({}, 10).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "new");
    EXPECT_EQ(rows[0].visibility, "org");
    EXPECT_EQ(rows[0].synced_at, 20);
    EXPECT_EQ(rows[0].org_id, "acme") << "fixed when the row was made";
    EXPECT_EQ(rows[0].server_url, "https://acme.example");

    ASSERT_TRUE(store().mark_sync_log_removed("memory", 1, 30));
    const int64_t second = record("memory", 1, 40);
    EXPECT_NE(second, first);
    auto summary = store().sync_log_summary().value();
    EXPECT_EQ(summary.total, 2);
    EXPECT_EQ(summary.live, 1);
    EXPECT_EQ(summary.removed, 1);
    EXPECT_EQ(summary.byKind, (ValueCounts{{"memory", 1}}));
    EXPECT_EQ(
        json::to_text(store().sync_log_page({}, 1).value()[0]),
        R"({"id":)" + std::to_string(second) +
            R"(,"kind":"memory","itemId":1,"title":"t","visibility":"team","orgId":"acme",)"
            R"("serverUrl":"https://acme.example","syncedAt":40,"deletedAt":null,"reason":"r","payload":"{}"})");
}

TEST_F(SyncTables, TheSummaryOfAnEmptyAndAFullLedger) {
    EXPECT_EQ(
        json::to_text(store().sync_log_summary().value()),
        R"({"total":0,"live":0,"removed":0,"lastSyncedAt":null,"serverUrl":"","orgId":"","byKind":[],"byVisibility":[]})");
    record("memory", 1, 5);
    record("fact", 2, 7, "t", "org");
    record("fact", 3, 6, "t", "org", "{}", "globex");
    ASSERT_TRUE(store().mark_sync_log_removed("fact", 2, 8));
    EXPECT_EQ(
        json::to_text(store().sync_log_summary().value()),
        R"({"total":3,"live":2,"removed":1,"lastSyncedAt":7,"serverUrl":"https://acme.example","orgId":"acme",)"
        R"("byKind":[["fact",1],["memory",1]],"byVisibility":[["org",1],["team",1]]})");
}

TEST_F(SyncTables, PagesGoNewestFirstAndLoadMoreLosesNoRowOfTheSameTime) {
    const int64_t a = record("memory", 1, 100);
    const int64_t b = record("memory", 2, 100);
    const int64_t c = record("memory", 3, 100);
    const int64_t d = record("memory", 4, 50);
    EXPECT_EQ(page_ids({}, 10), (std::vector<int64_t>{c, b, a, d}));
    EXPECT_EQ(page_ids({}, 2), (std::vector<int64_t>{c, b}));
    // By time alone the rows sharing the last time shown are skipped; with its id they follow.
    EXPECT_EQ(page_ids({.before = 100, .before_id = std::nullopt}, 10), (std::vector<int64_t>{d}));
    EXPECT_EQ(page_ids({.before = 100, .before_id = b}, 10), (std::vector<int64_t>{a, d}));
    EXPECT_EQ(page_ids({}, 0), (std::vector<int64_t>{}));
}

TEST_F(SyncTables, RecentSentMemoriesReadTheSummaryOfTheirPayload) {
    record("memory", 1, 1, "one", "team", R"({"summary":"first"})");
    record("memory", 2, 2, "two", "team", R"({"summary":"cut)");
    record("memory", 3, 3, "three", "team", R"(["summary"])");
    record("memory", 4, 4, "four", "team", R"({"summary":5})");
    record("fact", 5, 5, "fact", "team", R"({"summary":"no"})");
    record("memory", 6, 6, "six", "team", R"({"summary":"gone"})");
    ASSERT_TRUE(store().mark_sync_log_removed("memory", 6, 7));
    record("memory", 8, 8, "other org", "team", R"({"summary":"elsewhere"})", "globex");
    auto sent = store().recent_sent_memories("acme", 300).value();
    EXPECT_EQ(sent, (std::vector<SentMemory>{
                        {4, "four", ""}, {3, "three", ""}, {2, "two", ""}, {1, "one", "first"}}));
    EXPECT_EQ(store().recent_sent_memories("acme", 1).value().size(), 1u);
    EXPECT_EQ(store().recent_sent_memories("globex", 300).value(),
              (std::vector<SentMemory>{{8, "other org", "elsewhere"}}));
}

// The outbox is written row by row: rows kept, changed in any one column, dropped and added in
// one replacement, and the table holds exactly the entries given.
TEST_F(SyncTables, AReplacementLeavesExactlyTheGivenEntries) {
    auto entry = [](std::string kind, int64_t id, std::string op) {
        return OutboxEntry{.kind = std::move(kind),
                           .item_id = id,
                           .op = std::move(op),
                           .hash = "h",
                           .attempts = 0,
                           .next_at = 1,
                           .last_error = "",
                           .body = "{}",
                           .reason = "r",
                           .enqueued_at = 1};
    };
    std::vector<OutboxEntry> before;
    for (int64_t id = 1; id <= 9; ++id) before.push_back(entry("memory", id, "upsert"));
    before.push_back(entry("fact", 1, "delete"));
    ASSERT_TRUE(store().replace_outbox(before));

    std::vector<OutboxEntry> after = before;
    after[1].hash = "h2";
    after[2].attempts = 3;
    after[3].next_at = 9;
    after[4].last_error = "down";
    after[5].body = R"({"a":1})";
    after[6].reason = "";
    after[7].enqueued_at = 7;
    after.erase(after.begin() + 8);                 // memory 9 goes
    after.push_back(entry("memory", 1, "delete"));  // same item, other op
    after.push_back(entry("task", 4, "upsert"));
    ASSERT_TRUE(store().replace_outbox(after));

    auto key = [](const OutboxEntry& e) { return std::tie(e.kind, e.item_id, e.op); };
    auto sorted = [&](std::vector<OutboxEntry> list) {
        std::sort(list.begin(), list.end(),
                  [&](const auto& x, const auto& y) { return key(x) < key(y); });
        return list;
    };
    auto same = [](const OutboxEntry& x, const OutboxEntry& y) {
        return std::tie(x.kind, x.item_id, x.op, x.hash, x.attempts, x.next_at, x.last_error,
                        x.body, x.reason, x.enqueued_at) ==
               std::tie(y.kind, y.item_id, y.op, y.hash, y.attempts, y.next_at, y.last_error,
                        y.body, y.reason, y.enqueued_at);
    };
    const std::vector<OutboxEntry> held = sorted(store().outbox_entries().value()),
                                   wanted = sorted(after);
    ASSERT_EQ(held.size(), wanted.size());
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(same(held[i], wanted[i]))
            << held[i].kind << " " << held[i].item_id << " " << held[i].op;
}

TEST_F(SyncTables, TheOutboxIsReplacedWholeOrNotAtAll) {
    const OutboxEntry one{.kind = "memory",
                          .item_id = 1,
                          .op = "upsert",
                          .hash = "h",
                          .attempts = 2,
                          .next_at = 5,
                          .last_error = "e",
                          .body = "{}",
                          .reason = "r",
                          .enqueued_at = 3};
    OutboxEntry two = one;
    two.op = "delete";
    ASSERT_TRUE(store().replace_outbox(std::vector{one, two}));
    EXPECT_EQ(store().outbox_entries().value().size(), 2u);
    auto clash = store().replace_outbox(std::vector{one, one});
    EXPECT_FALSE(clash);
    auto kept = store().outbox_entries().value();
    ASSERT_EQ(kept.size(), 2u) << "the previous outbox stays";
    EXPECT_EQ(kept[0].attempts, 2);
    ASSERT_TRUE(store().replace_outbox(std::vector<OutboxEntry>{}));
    EXPECT_TRUE(store().outbox_entries().value().empty());

    exec("INSERT INTO sync_state VALUES ('memory', 1, 'h1', 1, NULL), ('fact', 2, 'h2', 1, 9)");
    record("memory", 1, 1, "t", "department");
    auto state = store().sync_state_rows().value();
    std::sort(state.begin(), state.end(), [](auto& x, auto& y) { return x.kind < y.kind; });
    EXPECT_EQ(state, (std::vector<SyncStateRow>{{"fact", 2, "h2", 9, std::nullopt},
                                                {"memory", 1, "h1", std::nullopt, "department"}}));
}

}  // namespace
}  // namespace kv::store
