// The search over everything captured: snapshot text and the activity's own fields, one hit
// per activity with a marked excerpt, all terms first and any of them after.
#include "store/activity_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/record.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

class ActivitySearch : public testing::MemoryStoreTest {
  protected:
    std::vector<int64_t> ids(std::string_view query, uint32_t limit = 50) {
        auto hits = store().search_activities(query, limit);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<int64_t> out;
        if (hits)
            for (auto& h : *hits) out.push_back(h.activity.id);
        return out;
    }
};

TEST_F(ActivitySearch, OneHitPerActivityWithTheBestRowsSnippet) {
    testing::ActivityRow a;
    a.window_title = "Quarterly report draft";
    const int64_t both = add_activity(a);
    add_snapshot(both, 1, "notes about the quarterly figures");
    add_snapshot(both, 2, "more quarterly notes");
    auto hits = store().search_activities("quarterly", 50);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    const std::string& snippet = hits->front().snippet;
    // The title row's doubled score is the better one here: the excerpt comes from the title.
    EXPECT_EQ(snippet, "\x01Quarterly\x02 report draft");
}

TEST_F(ActivitySearch, AllTermsFirstThenAnyOfThem) {
    const int64_t both = add_activity();
    add_snapshot(both, 1, "the quarterly report is due");
    const int64_t one = add_activity();
    add_snapshot(one, 1, "a report on sales");
    EXPECT_EQ(ids("quarterly report"), (std::vector<int64_t>{both}));
    exec(fmt::format("DELETE FROM activities WHERE id = {}", both));
    EXPECT_EQ(ids("quarterly report"), (std::vector<int64_t>{one}));
    EXPECT_TRUE(ids("nowhere").empty());
    EXPECT_TRUE(ids("... ---").empty());
}

TEST_F(ActivitySearch, TheLimitCutsTheHits) {
    for (int i = 0; i < 60; ++i)
        add_snapshot(add_activity(), i, fmt::format("invoice number {}", i));
    EXPECT_EQ(ids("invoice", 50).size(), 50u);
    EXPECT_EQ(ids("invoice", 5).size(), 5u);
}

TEST_F(ActivitySearch, AWordInMostRowsFindsItsBestRowsWhateverTheirAge) {
    // The oldest row says it three times in a short text (the best score of all); 6,000 newer
    // rows say it once, and 600 newer ones twice in a long text. Every match is ranked: the
    // oldest comes first, and the 500 rows kept are the best ones, not the newest.
    const int64_t oldest = add_activity();
    add_snapshot(oldest, 1, "ledger ledger ledger");
    exec("BEGIN");
    const int64_t twice = add_activity();
    for (int i = 0; i < 600; ++i)
        add_snapshot(twice, 2 + i, fmt::format("ledger {} and then the ledger again", i));
    const int64_t newer = add_activity();
    for (int i = 0; i < 6'000; ++i)
        add_snapshot(newer, 1'000 + i,
                     fmt::format("the ledger of the week {} with many other words around it", i));
    exec("COMMIT");
    EXPECT_EQ(ids("ledger"), (std::vector<int64_t>{oldest, twice}));
    // Fewer rows of the twice-saying one: the once-saying rows make up the 500.
    exec(fmt::format("DELETE FROM snapshots WHERE activity_id = {} AND captured_at > 400", twice));
    EXPECT_EQ(ids("ledger"), (std::vector<int64_t>{oldest, twice, newer}));
}

TEST_F(ActivitySearch, TheListedActivity) {
    testing::ActivityRow a;
    a.app_name = "Firefox";
    a.window_title = "Tickets";
    a.url = "https://tickets.test/42";
    a.scope = "work";
    const int64_t without = add_activity(a);
    a.window_title = "Tickets again";
    const int64_t with = add_activity(a);
    add_snapshot(with, 20, "newest " + std::string(300, 'x'));
    add_snapshot(with, 10, "older snapshot about tickets");
    auto hits = store().search_activities("tickets", 50);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 2u);
    for (const store::ActivityHit& hit : *hits) {
        const store::ActivityItem& item = hit.activity;
        EXPECT_EQ(item.app_name, "Firefox");
        EXPECT_EQ(item.url, "https://tickets.test/42");
        EXPECT_FALSE(item.app_path);
        EXPECT_EQ(item.scope, "work");
        if (item.id == without) {
            EXPECT_FALSE(item.preview);
            EXPECT_NE(json::to_text(item).find(",\"preview\":null,"), std::string::npos);
        } else {
            ASSERT_TRUE(item.preview);
            EXPECT_EQ(*item.preview,
                      "newest " + std::string(233, 'x'));  // 240 characters of the latest
        }
    }
}

}  // namespace
}  // namespace kv
