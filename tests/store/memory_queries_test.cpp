// The card queries: single cards, the lists with their kept rule, ranges and merge, the random
// older card, decisions, kept ids, attached facts and the counts; and the memories that the
// organisation push may take.
#include "store/memory_queries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/memory_card.h"
#include "store/memory_sync.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

constexpr int64_t kHour = 3'600'000;

class MemoryQueries : public testing::MemoryStoreTest {
  protected:
    // A memory of its own group, its activity starting at `start`.
    int64_t memory(int64_t start, testing::MemoryRow m = {}, std::string scope = "personal") {
        return memory_at(start, 1000, std::move(m), std::move(scope));
    }
    static std::vector<int64_t> ids(const Result<std::vector<store::MemoryCard>>& cards) {
        return card_ids(cards);
    }
};

testing::MemoryRow row(int64_t keep, std::optional<std::string> feedback) {
    testing::MemoryRow m;
    m.keep = keep;
    m.feedback = std::move(feedback);
    return m;
}

TEST_F(MemoryQueries, TheKeptRuleWeighsTheUsersFeedback) {
    const int64_t kept = memory(1 * kHour, row(1, std::nullopt));
    const int64_t rescued = memory(2 * kHour, row(0, "keep"));
    const int64_t ignored = memory(3 * kHour, row(1, "ignore"));
    const int64_t dropped = memory(4 * kHour, row(0, std::nullopt));
    EXPECT_EQ(ids(store().list_memories(true, 10)), (std::vector<int64_t>{rescued, kept}));
    EXPECT_EQ(ids(store().list_memories(false, 10)),
              (std::vector<int64_t>{dropped, ignored, rescued, kept}));
    EXPECT_EQ(ids(store().cards_between(0, 10 * kHour, 10)), (std::vector<int64_t>{rescued, kept}));
    auto kept_ids = store().kept_memory_ids_between(0, 10 * kHour);
    ASSERT_TRUE(kept_ids);
    std::sort(kept_ids->begin(), kept_ids->end());
    EXPECT_EQ(*kept_ids, (std::vector<int64_t>{kept, rescued}));
    auto counts = store().memory_counts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (store::MemoryCounts{0, 4, 2}));
}

TEST_F(MemoryQueries, RangesAreHalfOpen) {
    const int64_t at_from = memory(10 * kHour);
    memory(20 * kHour);  // exactly at `to`
    EXPECT_EQ(ids(store().cards_between(10 * kHour, 20 * kHour, 10)),
              (std::vector<int64_t>{at_from}));
    auto kept_ids = store().kept_memory_ids_between(10 * kHour, 20 * kHour);
    EXPECT_EQ(*kept_ids, (std::vector<int64_t>{at_from}));
}

TEST_F(MemoryQueries, ListsReadFourTimesTheLimitThenMergeAndCut) {
    // 25 memories of one piece of work, each starting a minute after the last ended: the 20
    // newest rows make one session, and the five older ones are not read.
    std::vector<int64_t> all;
    for (int i = 0; i < 25; ++i) {
        testing::MemoryRow m;
        m.group_key = "one|work";
        all.push_back(memory(int64_t{i} * 61'000, m));
    }
    auto cards = store().list_memories(false, 5);
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ(cards->front().sessions, 20);
    EXPECT_EQ(cards->front().id, all.back());
    EXPECT_TRUE(store().list_memories(false, 0)->empty());
    // Distinct pieces of work: the limit cuts the merged list.
    for (int i = 0; i < 8; ++i) memory(100 * kHour + i * 10 * kHour);
    EXPECT_EQ(store().list_memories(false, 5)->size(), 5u);
}

TEST_F(MemoryQueries, SingleCards) {
    const int64_t activity = add_activity();
    EXPECT_FALSE(*store().card_for_activity(activity));
    EXPECT_TRUE(store().cards_for_activity(activity)->empty());
    EXPECT_FALSE(*store().memory_card(12345));
    const int64_t id = add_memory(activity);
    EXPECT_EQ((*store().memory_card(id))->activity_id, activity);
    EXPECT_EQ((*store().card_for_activity(activity))->id, id);
    EXPECT_EQ(store().cards_for_activity(activity)->size(), 1u);
}

TEST_F(MemoryQueries, EntityCardsTakeEveryMemoryOfTheEntity) {
    const int64_t ignored = memory(1 * kHour, row(1, "ignore"));
    const int64_t dropped = memory(2 * kHour, row(0, std::nullopt));
    const int64_t other = memory(3 * kHour);
    exec(
        "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) VALUES "
        "(1, 'person', 'Anna', 'anna', 0, 0, 2), (2, 'person', 'Bob', 'bob', 0, 0, 1)");
    exec(fmt::format("INSERT INTO memory_entities VALUES ({}, 1), ({}, 1), ({}, 2)", ignored,
                     dropped, other));
    EXPECT_EQ(ids(store().entity_cards(1, 10)), (std::vector<int64_t>{dropped, ignored}));
}

TEST_F(MemoryQueries, RandomOlderCardAboutSomeEntities) {
    const int64_t old = memory(1 * kHour);
    const int64_t recent = memory(50 * kHour);
    memory(2 * kHour, row(0, std::nullopt));  // not kept
    exec(
        "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen) VALUES (1, "
        "'person', 'A', 'a', 0, 0), "
        "(-2, 'org', 'B', 'b', 0, 0)");
    exec(fmt::format("INSERT INTO memory_entities VALUES ({}, 1), ({}, -2), (3, 1)", old, recent));
    EXPECT_FALSE(*store().random_card_for_entities_before({}, 100 * kHour));
    const int64_t both[] = {1, -2};
    EXPECT_FALSE(*store().random_card_for_entities_before(both, 1 * kHour));
    auto card = store().random_card_for_entities_before(both, 10 * kHour);
    ASSERT_TRUE(card) << card.error();
    ASSERT_TRUE(*card);
    EXPECT_EQ((*card)->id, old);
}

TEST_F(MemoryQueries, DecisionsOfARange) {
    testing::MemoryRow three, none, ignored, broken;
    three.title = "Planning";
    three.decisions = R"(["Ship Friday", "", "Hire Bob"])";
    ignored.decisions = R"(["Secret plan"])";
    ignored.feedback = "ignore";
    broken.decisions = "not json";
    broken.keep = 0;
    memory(1 * kHour, none);
    const int64_t with_three = memory(2 * kHour, three);
    memory(3 * kHour, ignored);
    memory(4 * kHour, broken);
    auto decisions = store().decisions_between(0, 10 * kHour);
    ASSERT_TRUE(decisions) << decisions.error();
    const int64_t activity = (*store().memory_card(with_three))->activity_id;
    EXPECT_EQ(*decisions,
              (std::vector<store::Decision>{{"Ship Friday", "Planning", activity, 2 * kHour},
                                            {"", "Planning", activity, 2 * kHour},
                                            {"Hire Bob", "Planning", activity, 2 * kHour}}));
}

TEST_F(MemoryQueries, AttachFactsPassesEveryIdOfASessionAndKeepsTwelve) {
    testing::MemoryRow m;
    m.group_key = "same";
    const int64_t older = memory(0, m);
    const int64_t newer = memory(2000, m);
    for (int i = 0; i < 15; ++i) {
        const int64_t memory_id = i < 5 ? older : newer;
        exec(
            fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                        "origin, created_at) VALUES "
                        "({}, 'S{}', 'a', 'v', 's{}|a', 0, '{}', 0)",
                        memory_id, i, i, i % 2 ? "user" : "model"));
    }
    exec(
        fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, status, "
                    "created_at) VALUES "
                    "({}, 'Gone', 'a', 'v', 'gone|a', 0, 'retracted', 0)",
                    newer));
    auto cards = store().list_memories(false, 10);
    ASSERT_TRUE(cards);
    ASSERT_EQ(cards->size(), 1u);
    ASSERT_TRUE(store().attach_facts(*cards));
    const auto& facts = cards->front().facts;
    ASSERT_EQ(facts.size(), 12u);
    // The newer memory's facts first (its id leads the session), the user's before the model's.
    EXPECT_EQ(facts[0].memory_id, newer);
    EXPECT_EQ(facts[0].origin, "user");
    EXPECT_EQ(facts[9].memory_id, newer);
    EXPECT_EQ(facts[10].memory_id, older);
    EXPECT_TRUE(facts[0].conflicts.empty());
}

TEST_F(MemoryQueries, ShareCountsJudgeTheModelsKeepAlone) {
    memory(1, row(0, "keep"), "work");        // not kept
    memory(2, row(1, "ignore"), "personal");  // personal
    testing::MemoryRow private_work = row(1, "ignore");
    private_work.visibility = "private";
    memory(3, private_work, "work");          // private
    memory(4, row(1, std::nullopt), "work");  // none: the push may take it
    auto counts = store().share_counts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (store::ShareCounts{1, 1, 1}));
}

TEST_F(MemoryQueries, CountsOfAnEmptyDatabase) {
    EXPECT_EQ(*store().memory_counts(), (store::MemoryCounts{}));
    EXPECT_EQ(*store().share_counts(), (store::ShareCounts{}));
    exec(
        "INSERT INTO activities(app_name, started_at, ended_at, snapshot_count) VALUES ('a', 0, 1, "
        "1), ('b', 0, 1, 0)");
    EXPECT_EQ(store().memory_counts()->pending, 1);
    // Urgent ones with a snapshot are counted apart; `pending` stays what the panel shows.
    exec(
        "INSERT INTO activities(app_name, started_at, ended_at, snapshot_count, memory_status) "
        "VALUES ('c', 0, 1, 2, 'urgent'), ('d', 0, 1, 0, 'urgent'), ('e', 0, 1, 1, 'done')");
    EXPECT_EQ(*store().memory_counts(), (store::MemoryCounts{1, 0, 0, 1}));
    EXPECT_EQ(*store().waiting_counts(), (store::WaitingCounts{1, 1}));
}

// ---- The organisation push -------------------------------------------------------------------

TEST_F(MemoryQueries, MemoriesForSyncFollowTheStoresRule) {
    struct Case {
        const char* name;
        std::string scope;
        int64_t keep;
        std::optional<std::string> feedback;
        std::string visibility;
        bool eligible;
    };
    const Case cases[] = {
        {"kept work", "work", 1, std::nullopt, "", true},
        {"kept work for the team", "work", 1, std::nullopt, "team", true},
        {"private work", "work", 1, std::nullopt, "private", false},
        {"personal", "personal", 1, std::nullopt, "", false},
        {"kept but ignored by the user", "work", 1, "ignore", "", true},
        {"not kept but kept by the user", "work", 0, "keep", "", false},
    };
    std::vector<int64_t> expected;
    for (const Case& c : cases) {
        testing::MemoryRow m = row(c.keep, c.feedback);
        m.visibility = c.visibility;
        const int64_t id = memory(int64_t{static_cast<int>(expected.size())}, m, c.scope);
        if (c.eligible) expected.push_back(id);
    }
    auto memories = store().memories_for_sync();
    ASSERT_TRUE(memories) << memories.error();
    std::vector<int64_t> got;
    for (auto& m : *memories) got.push_back(m.id);
    EXPECT_EQ(got, expected);
}

TEST_F(MemoryQueries, SyncMemoryFieldsAndEntities) {
    testing::MemoryRow m;
    m.people = "not an array";
    m.projects = R"(["Atlas"])";
    m.pinned = 1;
    testing::ActivityRow a;
    a.scope = "work";
    a.app_name = "Chrome";
    a.url = "https://x.test/";
    const int64_t with = add_activity_memory(a, m);
    a.url.reset();
    m.pinned = 0;
    const int64_t without = add_activity_memory(a, m);
    exec(
        "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen) VALUES (5, "
        "'project', 'Atlas', "
        "'atlas', 0, 0), (2, 'person', 'Anna', 'anna', 0, 0)");
    exec(fmt::format("INSERT INTO memory_entities VALUES ({0}, 5), ({0}, 2)", with));
    auto memories = store().memories_for_sync();
    ASSERT_TRUE(memories) << memories.error();
    ASSERT_EQ(memories->size(), 2u);
    const store::SyncMemory& first = (*memories)[0];
    EXPECT_EQ(first.id, with);
    EXPECT_TRUE(first.people.empty());
    EXPECT_EQ(first.projects, (std::vector<std::string>{"Atlas"}));
    EXPECT_TRUE(first.pinned);
    EXPECT_EQ(first.address, "https://x.test/");
    EXPECT_EQ(first.entities,
              (std::vector<store::SyncEntity>{{2, "person", "Anna"}, {5, "project", "Atlas"}}));
    EXPECT_EQ((*memories)[1].id, without);
    EXPECT_FALSE((*memories)[1].pinned);
    EXPECT_FALSE((*memories)[1].address);
    EXPECT_TRUE((*memories)[1].entities.empty());
}

}  // namespace
}  // namespace kv
