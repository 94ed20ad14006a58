// The fused memory search: reciprocal-rank scores of the full-text and vector lists, the
// similarity floor, the candidate counts, the window and its fill-up, and the fold by group.
#include "store/memory_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "store/memory_card.h"
#include "store/memory_queries.h"
#include "store/words.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

constexpr int64_t kHour = 3'600'000;

class MemorySearch : public testing::MemoryStoreTest {
  protected:
    // A memory with its own group key, starting `start` and lasting `span`.
    int64_t memory(const std::string& summary, int64_t start, int64_t span = 60'000,
                   std::string group = "", int64_t keep = 1) {
        testing::MemoryRow m;
        m.title = "note";
        m.summary = summary;
        m.keep = keep;
        if (!group.empty()) m.group_key = group;
        return memory_at(start, span, m);
    }

    std::vector<int64_t> ids(std::string_view query,
                             std::optional<std::vector<float>> vector = std::nullopt,
                             uint32_t limit = 10,
                             std::optional<store::TimeWindow> window = std::nullopt,
                             bool kept_only = false) {
        return card_ids(store().search_memories(query, vector, kept_only, limit, window));
    }

    // The full-text list as SQLite's own ranking statement gives it: the best of the match of
    // all terms, or when none matches them all, of any term; four times `limit` read, `limit`
    // taken.
    std::vector<int64_t> bm25_order(std::string_view query, uint32_t limit, bool kept_only) {
        const std::vector<std::string> terms = store::fts_terms(query);
        auto ranked =
            db().prepare(fmt::format("SELECT f.rowid FROM memories_fts f JOIN memories m ON m.id = "
                                     "f.rowid WHERE memories_fts MATCH ?1 AND {} "
                                     "ORDER BY bm25(memories_fts) LIMIT ?2",
                                     kept_only ? store::kKeptCondition : store::kAnyCondition));
        EXPECT_TRUE(ranked) << ranked.error();
        if (!ranked) return {};
        auto run = [&](const std::string& match) {
            std::vector<int64_t> rows;
            ranked->reset();
            ranked->bind_all(match, int64_t{limit} * 4);
            for (;;) {
                auto row = ranked->step();
                EXPECT_TRUE(row) << row.error();
                if (!row || !*row) break;
                rows.push_back(ranked->int64(0));
            }
            return rows;
        };
        std::vector<int64_t> expected = run(store::all_terms(terms));
        if (expected.empty()) expected = run(store::any_term(terms));
        if (expected.size() > limit) expected.resize(limit);
        return expected;
    }
};

TEST_F(MemorySearch, ReciprocalRanksOfBothListsAndThePinnedBonus) {
    // Same length, fewer "alpha" each: full-text ranks 0, 1, 2.
    const int64_t t0 = memory("alpha alpha alpha", 0);
    const int64_t t1 = memory("alpha alpha zeta", 10 * kHour);
    const int64_t t2 = memory("alpha zeta zeta", 20 * kHour);
    const int64_t pinned_elsewhere = memory("nothing here", 30 * kHour);
    ASSERT_TRUE(store().put_memory_vector(t2, "m", std::vector<float>{1, 0}));  // vector rank 0
    ASSERT_TRUE(store().put_memory_vector(
        t0, "m", std::vector<float>{0, 1}));  // similarity 0: ends the list
    // t2: 1/62 + 1/60; t0: 1/60; t1: 1/61.
    EXPECT_EQ(ids("alpha", std::vector<float>{1, 0}), (std::vector<int64_t>{t2, t0, t1}));
    exec(fmt::format("UPDATE memories SET pinned = 1 WHERE id IN ({}, {})", t1, pinned_elsewhere));
    // t1: 1/61 + 1/60 now leads; a pinned memory that no list found does not enter.
    EXPECT_EQ(ids("alpha", std::vector<float>{1, 0}), (std::vector<int64_t>{t1, t2, t0}));
    EXPECT_EQ(*store().pinned_memory_ids(), (std::unordered_set<int64_t>{t1, pinned_elsewhere}));
}

TEST_F(MemorySearch, TheSimilarityFloorEndsTheVectorList) {
    // A stored [m, 0] scores 127 × (m / 127) against [1, 0]: find the m that scores 0.35 exactly.
    float m = 0.349f;
    while (127.0f * (m / 127.0f) != 0.35f) m = std::nextafter(m, 1.0f);
    const int64_t at_floor = memory("one", 0);
    const int64_t below = memory("two", 10 * kHour);
    ASSERT_TRUE(store().put_memory_vector(at_floor, "m", std::vector<float>{m, 0}));
    ASSERT_TRUE(store().put_memory_vector(below, "m", std::vector<float>{0.34f, 0}));
    EXPECT_EQ(ids("", std::vector<float>{1, 0}), (std::vector<int64_t>{at_floor}));
    exec(fmt::format("DELETE FROM memories WHERE id = {}", at_floor));
    EXPECT_TRUE(ids("", std::vector<float>{1, 0}).empty());  // 0.34 first: the list ends at once
}

TEST_F(MemorySearch, AllTermsFirstThenAnyOfThem) {
    const int64_t all = memory("Budget for Q3, review on Friday", 0);
    const int64_t some = memory("the budget is late", 10 * kHour);
    EXPECT_EQ(ids("Budget, Q3 review"), (std::vector<int64_t>{all}));
    exec(fmt::format("DELETE FROM memories WHERE id = {}", all));
    EXPECT_EQ(ids("Budget, Q3 review"), (std::vector<int64_t>{some}));
    EXPECT_TRUE(ids("unmatched").empty());  // one term: no second run
    EXPECT_TRUE(ids("?!").empty());
    EXPECT_TRUE(ids("").empty());
}

TEST_F(MemorySearch, AWindowReadsTwelveTimesTheLimitInCandidates) {
    // 65 memories ranked by how often "alpha" fills a summary of 70 words: memory i has rank i.
    std::vector<int64_t> rank;
    for (int i = 0; i < 65; ++i) {
        std::string summary;
        for (int w = 0; w < 70; ++w) summary += w < 70 - i ? "alpha " : "zeta ";
        const bool inside = i >= 55;  // ranks 55 to 64 started inside the window
        rank.push_back(memory(summary, (inside ? 1000 : 0) * kHour + i * 5 * kHour));
    }
    const store::TimeWindow window{1000 * kHour, 2000 * kHour};
    // A limit of 5 reads 60 candidates: ranks 55 to 59 are the cards of the window, no fill-up.
    EXPECT_EQ(ids("alpha", std::nullopt, 5, window),
              (std::vector<int64_t>{rank[55], rank[56], rank[57], rank[58], rank[59]}));
}

TEST_F(MemorySearch, AWindowWithTooFewCardsIsFilledWithItsNewestKeptCards) {
    const store::TimeWindow window{100 * kHour, 200 * kHour};
    const int64_t found = memory("alpha", 110 * kHour);
    const int64_t newest = memory("other", 150 * kHour);
    const int64_t older = memory("other", 120 * kHour);
    memory("other", 130 * kHour, 60'000, "", 0);  // not kept: never fills up
    memory("alpha", 250 * kHour);                 // outside the window
    EXPECT_EQ(ids("alpha", std::nullopt, 10, window), (std::vector<int64_t>{found, newest, older}));
    EXPECT_EQ(ids("alpha", std::nullopt, 2, window), (std::vector<int64_t>{found, newest}));
}

// The window holds the activities that started at or after `from` and before `to`.
TEST_F(MemorySearch, AWindowTakesItsFirstMillisecondAndLeavesOutItsEnd) {
    const store::TimeWindow window{100 * kHour, 200 * kHour};
    memory("alpha", window.from - 1);
    const int64_t first = memory("alpha", window.from);
    const int64_t middle = memory("alpha", 150 * kHour);
    const int64_t last = memory("alpha", window.to - 1);
    memory("alpha", window.to);
    std::vector<int64_t> found = ids("alpha", std::nullopt, 10, window);
    std::sort(found.begin(), found.end());  // equal scores: no defined order
    EXPECT_EQ(found, (std::vector<int64_t>{first, middle, last}));
}

TEST_F(MemorySearch, CardsOfOneGroupCloseInTimeFold) {
    struct Case {
        const char* name;
        int64_t gap;  // between the older card's end and the newer card's start
        std::string second_group;
        size_t cards;
    };
    const Case cases[] = {
        {"three hours apart fold", 3 * kHour, "g", 1},
        {"four hours fold", 4 * kHour, "g", 1},
        {"four hours and one millisecond stay apart", 4 * kHour + 1, "g", 2},
        {"other keys never fold", kHour, "h", 2},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM activities");
        const int64_t older = memory("alpha zeta", 0, 1000, "g");
        const int64_t newer = memory("alpha alpha", 1000 + c.gap, 500, c.second_group);
        auto cards = store().search_memories("alpha", std::nullopt, false, 10, std::nullopt);
        ASSERT_TRUE(cards) << cards.error();
        ASSERT_EQ(cards->size(), c.cards) << c.name;
        if (c.cards == 1) {
            const store::MemoryCard& card = cards->front();
            EXPECT_EQ(card.id, newer) << c.name;  // the better-ranked card takes the other in
            EXPECT_EQ(card.sessions, 2);
            EXPECT_EQ(card.ids, (std::vector<int64_t>{newer, older}));
            EXPECT_EQ(card.total_ms, 1500);
            EXPECT_EQ(card.started_at, 0);
            EXPECT_EQ(card.ended_at, 1500 + c.gap);
        }
    }
}

TEST_F(MemorySearch, AFoldedSessionBringsAllItsIdsSessionsAndTime) {
    const store::TimeWindow window{0, 100 * kHour};
    // A memory found by its words that the model did not keep, and two kept ones of the same
    // work without the word, which the window fill-up brings as one session card.
    const int64_t found = memory("alpha", 10 * kHour, 1000, "g", 0);
    const int64_t second = memory("other", 11 * kHour, 2000, "g");
    const int64_t third = memory("other", 12 * kHour, 4000, "g");
    auto cards = store().search_memories("alpha", std::nullopt, false, 10, window);
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ(cards->front().sessions, 3);
    EXPECT_EQ(cards->front().ids, (std::vector<int64_t>{found, third, second}));
    EXPECT_EQ(cards->front().total_ms, 7000);
}

TEST_F(MemorySearch, AFillUpSessionHoldingAFoundMemoryIsNotTakenTwice) {
    const store::TimeWindow window{0, 100 * kHour};
    const int64_t found = memory("alpha", 10 * kHour, 1000, "g");
    memory("other", 11 * kHour, 2000, "g");  // newer: the range's session card is this one's
    auto cards = store().search_memories("alpha", std::nullopt, false, 10, window);
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ(cards->front().ids, (std::vector<int64_t>{found}));
    EXPECT_EQ(cards->front().total_ms, 1000);
}

TEST_F(MemorySearch, KeptOnlyTakesTheUsersFeedbackIntoAccount) {
    const int64_t kept = memory("alpha alpha alpha", 0);
    const int64_t rescued = memory("alpha alpha zeta", 10 * kHour, 60'000, "", 0);
    const int64_t ignored = memory("alpha zeta zeta", 20 * kHour);
    exec(fmt::format("UPDATE memories SET feedback = 'keep' WHERE id = {}", rescued));
    exec(fmt::format("UPDATE memories SET feedback = 'ignore' WHERE id = {}", ignored));
    EXPECT_EQ(ids("alpha", std::nullopt, 10, std::nullopt, true),
              (std::vector<int64_t>{kept, rescued}));
    EXPECT_EQ(ids("alpha").size(), 3u);
}

// The full-text list is the order of SQLite's own ranking statement, ORDER BY bm25 with a
// limit, rows of equal score in row order, also where the limit cuts through a run of equal
// scores and where not kept rows sit between them: one in seven left out, then six in seven
// (where the best hits hold too few kept ones and the search has to look further).
TEST_F(MemorySearch, TheFullTextListIsBm25sOrderWithEqualScoresInRowOrder) {
    const std::string texts[] = {"alpha beta", "alpha alpha beta gamma", "beta delta", "alpha",
                                 "alpha beta"};
    for (int i = 0; i < 60; ++i) {
        memory(texts[i % 5], i * 10 * kHour, 60'000, fmt::format("g{}", i), i % 7 == 3 ? 0 : 1);
    }
    // Ties everywhere: each text stands in 12 memories, and "alpha" is the same text twice.
    struct Case {
        const char* query;
        uint32_t limit;  // the list reads four times as many candidates
        bool kept_only;
    };
    const Case cases[] = {
        {"alpha", 3, false},       {"alpha", 10, true},       {"beta", 2, false},
        {"beta", 15, true},        {"alpha beta", 5, false},  {"alpha beta", 1, true},
        {"gamma delta", 4, false}, {"gamma delta", 30, true}, {"alph", 7, true},
        {"omega", 3, false},       {"alpha", 1, true},        {"beta", 4, true},
    };
    for (const char* left_out : {"id % 7 = 4", "id % 7 != 4"})
        for (const Case& c : cases) {
            SCOPED_TRACE(left_out);
            exec(fmt::format("UPDATE memories SET keep = NOT ({})", left_out));
            const std::vector<int64_t> expected = bm25_order(c.query, c.limit, c.kept_only);
            EXPECT_EQ(ids(c.query, std::nullopt, c.limit, std::nullopt, c.kept_only), expected)
                << c.query << " " << c.limit << " " << c.kept_only;
        }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Counts the statements whose text holds `part` while it lives.
class StatementCount {
  public:
    StatementCount(sqlite3* db, std::string part) : db_(db), part_(std::move(part)) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, on_statement, this);
    }
    ~StatementCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    int count() const { return count_; }

  private:
    static int on_statement(unsigned, void* self, void* statement, void*) {
        auto* s = static_cast<StatementCount*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).find(s->part_) != std::string_view::npos) ++s->count_;
        return 0;
    }
    sqlite3* db_;
    std::string part_;
    int count_ = 0;
};

// A word found in most memories is read only at the memories that hold a rarer word of the
// question, and the list stays the one of the whole match: when the rarer words find enough
// memories, when they find too few (the whole match is read after all), with a word twice, with
// ties, and with memories left out among the best.
TEST_F(MemorySearch, AnAnyTermListReadOverTheRarerWordsIsTheWholeMatchsList) {
    for (int i = 0; i < 120; ++i) {
        std::string text = i % 3 == 0 ? "common common" : "common";
        if (i % 4 == 0) text += " ledger";
        if (i % 9 == 0) text += " ledger invoice";
        if (i % 40 == 1) text += " rarest";
        if (i % 5 == 0) text = "plain words";
        memory(text, i * 10 * kHour, 60'000, fmt::format("g{}", i), i % 7 == 3 ? 0 : 1);
    }
    struct Case {
        const char* query;  // "missing" keeps any memory from holding every word
        uint32_t limit;
        bool kept_only;
        bool narrowed;  // whether the rarer words' memories alone give the list
    };
    const Case cases[] = {
        {"common ledger missing", 3, true, true},
        {"common ledger missing", 5, false, true},
        {"common invoice ledger missing", 4, true, true},
        {"ledger common common missing", 2, true, true},
        {"common rarest missing", 3, true, false},
        {"common missing", 5, true, false},
        {"plain common missing", 4, false, true},
    };
    for (const char* left_out : {"id % 7 = 4", "id % 7 != 4"})
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} / {} {} {}", left_out, c.query, c.limit, c.kept_only));
            exec(fmt::format("UPDATE memories SET keep = NOT ({})", left_out));
            const std::vector<int64_t> expected = bm25_order(c.query, c.limit, c.kept_only);
            ASSERT_FALSE(expected.empty());
            StatementCount narrowed(db().handle(), "'memories_fts', ?1, ?2)");
            EXPECT_EQ(ids(c.query, std::nullopt, c.limit, std::nullopt, c.kept_only), expected);
            if (c.narrowed && std::string_view(left_out) == "id % 7 = 4") {
                EXPECT_EQ(narrowed.count(), 1);
            }
        }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A search whose words are an earlier search's followed by more (Ask's second search) builds on
// what the earlier one left when no memory held all of its words: the same list as a search of
// its own and as SQLite's ranking, with a word repeated, a word found nowhere, a prefix, ties and
// memories left out; and a memo that a write, other words or a memory holding all the words
// made stale is not used.
TEST_F(MemorySearch, ASearchBuiltOnAnEarlierOnesRowsGivesItsOwnList) {
    for (int i = 0; i < 150; ++i) {
        // "alpha" and "beta" are never together and as common, so no narrowing reads less.
        std::string text = i % 3 == 0 ? "alpha" : i % 3 == 1 ? "beta" : "other";
        if (i % 6 == 0) text += i % 4 == 0 ? " alpha" : " other";
        if (i % 5 == 0) text += " gamma";
        if (i % 7 == 0) text += " delta filler filler";
        if (i % 11 == 0) text += " gamma gamma";
        memory(text, i * 10 * kHour, 60'000, fmt::format("g{}", i), i % 9 == 4 ? 0 : 1);
    }
    struct Case {
        const char* first;
        const char* added;
        uint32_t limit;
        bool kept_only;
    };
    const Case cases[] = {
        {"alpha beta", "gamma", 5, false},      {"alpha beta", "delta gamma", 10, true},
        {"alpha beta", "alpha", 4, false},      {"alpha beta", "nothing", 6, true},
        {"alpha beta", "gam delta", 40, false}, {"beta alpha nothing", "delta", 3, true},
    };
    for (const Case& c : cases) {
        const std::string second = fmt::format("{} {}", c.first, c.added);
        SCOPED_TRACE(fmt::format("{} / {} {}", second, c.limit, c.kept_only));
        const std::vector<int64_t> expected = bm25_order(second, c.limit, c.kept_only);
        ASSERT_FALSE(expected.empty());
        store::MatchMemo memo;
        ASSERT_TRUE(store().search_memories(c.first, std::nullopt, c.kept_only, c.limit,
                                            std::nullopt, &memo));
        ASSERT_EQ(memo.terms, store::fts_terms(c.first));
        EXPECT_EQ(card_ids(store().search_memories(second, std::nullopt, c.kept_only, c.limit,
                                                   std::nullopt, &memo)),
                  expected);
        // A word repeated is no term of its own: "alpha beta alpha" is the first search again,
        // read afresh, with nothing to build on.
        const bool adds_terms = store::fts_terms(second).size() > store::fts_terms(c.first).size();
        EXPECT_EQ(memo.reused, adds_terms ? 1u : 0u);
        EXPECT_EQ(memo.terms, store::fts_terms(second));
        EXPECT_EQ(ids(second, std::nullopt, c.limit, std::nullopt, c.kept_only), expected);
    }

    // Not built on: after a memory written since, here or through another connection, and for
    // words that do not begin with the memo's.
    // Built on, with the memories that hold all the words sought afresh: when the earlier search
    // counted other memories than this one.
    struct Later {
        std::function<void()> between;
        const char* second;
        bool kept_only;
        uint32_t reused;
    };
    // Another connection's commit, which this one learns of only when it next reads.
    auto elsewhere = [&] {
        auto other = store::Store::open_file(dir_ / "memory.db", keyring_);
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(other->db().exec(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
            "('Editor', 'elsewhere', 0, 1000, 'personal'); INSERT INTO memories(activity_id, "
            "created_at, kind, title, summary, keep, confidence, model, group_key) VALUES "
            "(last_insert_rowid(), 0, 'note', 'note', 'gamma gamma gamma gamma', 1, 0.8, 'm', "
            "'elsewhere')"));
    };
    const Later laters[] = {
        {[&] { memory("gamma gamma gamma", 2000 * kHour); }, "alpha beta gamma", false, 0},
        {elsewhere, "alpha beta gamma", false, 0},
        {[] {}, "beta alpha gamma", false, 0},
        {[] {}, "alpha beta gamma", true, 1},
    };
    for (const Later& later : laters) {
        SCOPED_TRACE(later.second);
        store::MatchMemo memo;
        ASSERT_TRUE(store().search_memories("alpha beta", std::nullopt, !later.kept_only, 8,
                                            std::nullopt, &memo));
        ASSERT_FALSE(memo.rows.empty());
        later.between();
        EXPECT_EQ(card_ids(store().search_memories(later.second, std::nullopt, later.kept_only, 8,
                                                   std::nullopt, &memo)),
                  bm25_order(later.second, 8, later.kept_only));
        EXPECT_EQ(memo.reused, later.reused);
    }
}

}  // namespace
}  // namespace kv
