// The fact operations on a real encrypted database: the full-text search and its two passes,
// conflicting values, the facts in conflict, the user's added and corrected facts, and one
// memory's fact rows for the organisation push.
#include "store/facts.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_rows.h"
#include "store/neighbour_rows.h"
#include "store/normal_forms.h"
#include "store/words.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;

class FactsTest : public KnowledgeStoreTest {
  protected:
    std::vector<std::string> values_found(std::string_view query, uint32_t limit) {
        auto hits = store().search_facts(query, limit);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::string> values;
        if (hits)
            for (const store::FactHit& hit : *hits) values.push_back(hit.fact.value);
        return values;
    }

    std::vector<std::string> fact_rows(int64_t memory_id) {
        std::vector<std::string> out;
        auto rows = store().facts_of_memory(memory_id);
        EXPECT_TRUE(rows) << rows.error();
        if (rows)
            for (const store::MemoryFactRow& r : *rows)
                out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", r.subject, r.attribute, r.value,
                                          r.owner, r.stance, r.status, r.origin));
        return out;
    }
};

TEST_F(FactsTest, SearchTermsAreTheQueryWordsAsPrefixes) {
    // "for" is a stop word, "q3" too short; what is left is bound, never written into SQL.
    EXPECT_EQ(
        fmt::format("{}", fmt::join(store::fact_fts_terms("Budget for Q3-2025, Anna?"), " AND ")),
        R"("budget"* AND "2025"* AND "anna"*)");
    const int64_t memory = add_activity_memory({}, titled("Budget mail"));
    fact(memory, "Anna", "Budget", "Q3 2025 plan");
    fact(memory, "Anna", "Budget", "2024 plan");
    EXPECT_THAT(values_found("Budget for Q3-2025, Anna?", 1), ElementsAre("Q3 2025 plan"));

    auto hits = store().search_facts("anna's budget", 5);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ(hits->front().title, "Budget mail");
    EXPECT_EQ(hits->front().activity_id, activity_of(memory));
}

TEST_F(FactsTest, TheAnyWordPassFillsTheLimitWithoutRepeats) {
    const int64_t memory = add_activity_memory();
    for (int i = 0; i < 3; ++i)
        fact(memory, "Atlas budget", "owner", fmt::format("both {}", i), 1'000 + i);
    for (int i = 0; i < 4; ++i)
        fact(memory, "Atlas", "launch", fmt::format("atlas only {}", i), 2'000 + i);

    auto hits = store().search_facts("atlas budget", 5);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 5u);
    std::vector<int64_t> ids;
    for (const store::FactHit& hit : *hits) ids.push_back(hit.fact.id);
    std::ranges::sort(ids);
    EXPECT_EQ(std::ranges::unique(ids).size(), 0u) << "a fact listed twice";
    for (int i = 0; i < 3; ++i)
        EXPECT_THAT((*hits)[i].fact.value, ::testing::StartsWith("both"));  // AND rows first
    for (int i = 3; i < 5; ++i)
        EXPECT_THAT((*hits)[i].fact.value, ::testing::StartsWith("atlas only"));

    EXPECT_TRUE(values_found("atlas budget", 0).empty());
    EXPECT_EQ(values_found("budget", 5).size(), 3u);  // one word: no second pass
}

TEST_F(FactsTest, OnlyActiveFactsAreFoundAndTheyCarryTheirConflicts) {
    const int64_t first = add_activity_memory(window("a"), titled("Old mail"));
    const int64_t second = add_activity_memory(window("b"), titled("New mail"));
    fact(first, "Q3 Budget", "due date", "12 March", 1'000);
    fact(first, "Q3 Budget", "due date", "1 March", 500, "retracted");
    const int64_t newer = fact(second, "q3 budget", "Due-Date", "14 March", 2'000);

    auto hits = store().search_facts("budget", 10);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 2u);
    for (const store::FactHit& hit : *hits) {
        ASSERT_EQ(hit.fact.conflicts.size(), 1u) << hit.fact.value;
        EXPECT_NE(hit.fact.conflicts[0].value, "1 March");
    }
    const store::Fact& old =
        hits->at(0).fact.value == "12 March" ? hits->at(0).fact : hits->at(1).fact;
    EXPECT_EQ(old.conflicts[0],
              (store::FactRef{newer, second, "14 March", 2'000, "New mail", activity_of(second)}));
}

TEST_F(FactsTest, FactsOfIgnoredAndUnkeptMemoriesAreFoundToo) {
    const int64_t ignored = add_activity_memory(window("ignored"), judged(1, "ignore"));
    const int64_t unkept = add_activity_memory(window("unkept"), judged(0, std::nullopt));
    fact(ignored, "Orion", "owner", "Bob", 1'000);
    fact(unkept, "Orion", "owner", "Carla", 2'000);
    auto hits = store().search_facts("orion owner", 10);
    ASSERT_TRUE(hits) << hits.error();
    std::vector<std::string> values;
    for (const store::FactHit& hit : *hits) values.push_back(hit.fact.value);
    EXPECT_THAT(values, ::testing::UnorderedElementsAre("Bob", "Carla"));
    for (const store::FactHit& hit : *hits)
        EXPECT_EQ(hit.fact.conflicts.size(), 1u) << hit.fact.value;
}

TEST_F(FactsTest, ConflictsCompareValuesAsTheDatabaseFoldsThem) {
    struct Case {
        std::string value, other;
        size_t conflicts;
    };
    const Case cases[] = {
        {"12 March", " 12 march", 0},  // blanks trimmed, ASCII folded
        {"Paris", " paris ", 0},
        {"Zürich", "ZÜRICH", 1},  // lower() folds ASCII only
        {"12 March", "14 March", 1},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM facts");
        const int64_t memory = add_activity_memory(window(c.value + c.other));
        const int64_t id = fact(memory, "Office", "city", c.value);
        fact(memory, "office", "City", c.other);
        store::Fact shown;
        shown.id = id;
        shown.subject = "Office";
        shown.attribute = "city";
        shown.value = c.value;
        auto conflicts = store().conflicting_values(shown);
        ASSERT_TRUE(conflicts) << conflicts.error();
        EXPECT_EQ(conflicts->size(), c.conflicts) << c.value << " / " << c.other;
        auto in_conflict = store().conflicting_facts(10);
        ASSERT_TRUE(in_conflict) << in_conflict.error();
        EXPECT_EQ(in_conflict->size(), 2 * c.conflicts) << c.value << " / " << c.other;
    }
}

TEST_F(FactsTest, FactsInConflictComeByKeyNewestFirst) {
    const int64_t memory = add_activity_memory();
    fact(memory, "Atlas", "launch", "May", 1'000);
    fact(memory, "Atlas", "launch", "June", 3'000);
    fact(memory, "Atlas", "launch", "July", 2'000, "retracted");
    fact(memory, "Budget", "owner", "Anna", 5'000);
    fact(memory, "Budget", "owner", "Bob", 4'000);
    fact(memory, "Solo", "value", "one", 9'000);  // nothing to disagree with

    auto facts = store().conflicting_facts(10);
    ASSERT_TRUE(facts) << facts.error();
    std::vector<std::string> values;
    for (const store::Fact& f : *facts) values.push_back(f.value);
    EXPECT_THAT(values, ElementsAre("June", "May", "Anna", "Bob"));
    EXPECT_EQ(facts->front().conflicts.size(), 1u);

    auto limited = store().conflicting_facts(3);
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_EQ(limited->size(), 3u);
}

TEST_F(FactsTest, TheMatchCheckAnswersAsTheSearchWouldFindAnything) {
    const int64_t kept = add_activity_memory(window("kept"));
    const int64_t ignored = add_activity_memory(window("ignored"), judged(1, "ignore"));
    fact(kept, "Atlas", "launch", "May");
    fact(kept, "Budget", "owner", "Anna", 1'000, "retracted");
    fact(ignored, "Orion", "owner", "Bob");
    for (const char* query : {"atlas", "atlas launch", "atlas orion", "orion budget", "budget",
                              "orion", "who is it?", "zebra", "zebra atlas", R"(atl" OR x)"}) {
        auto found = store().search_facts(query, 1);
        ASSERT_TRUE(found) << query << ": " << found.error();
        auto matches = store().any_fact_matches(query);
        ASSERT_TRUE(matches) << query << ": " << matches.error();
        EXPECT_EQ(*matches, !found->empty()) << query;
    }
    auto any = store().any_fact_matches("zebra atlas");
    ASSERT_TRUE(any && *any) << "one of two words is enough";
    auto ignored_found = store().any_fact_matches("orion budget");
    ASSERT_TRUE(ignored_found && *ignored_found) << "an ignored memory's fact is found";
    auto none = store().any_fact_matches("budget");
    ASSERT_TRUE(none && !*none) << "a retracted fact is not found";
}

TEST_F(FactsTest, InputWithoutQueryWordsRunsNoStatement) {
    const int64_t memory = add_activity_memory();
    fact(memory, "Anna", "budget", "ok");
    exec("DROP TABLE facts_fts");  // any search statement would fail from here on
    for (const char* query :
         {"", "who is it?", "-- ,, !! ..", "to do it", "\xff\xfe\xc3", "ab \xe2\x80 cd"}) {
        auto hits = store().search_facts(query, 5);
        ASSERT_TRUE(hits) << query << ": " << hits.error();
        EXPECT_TRUE(hits->empty()) << query;
    }
    EXPECT_FALSE(store().search_facts("budget", 5));  // the guard above is real
}

TEST_F(FactsTest, QuotesAndOperatorsInTheQueryAreOnlyWords) {
    const int64_t memory = add_activity_memory();
    fact(memory, "Anna", "budget", "ok");
    for (const char* query : {R"(anna" OR budget NEAR(x)", "anna* -budget ^value:",
                              R"(")"
                              "budget"}) {
        auto hits = store().search_facts(query, 5);
        ASSERT_TRUE(hits) << query << ": " << hits.error();
    }
}

TEST_F(FactsTest, AUserFactTakesItsActivityStartAndTheColumnDefaults) {
    const int64_t memory = add_activity_memory(starting(777'000));
    auto id = store().add_user_fact(memory, "  Q3 budget ", "\tdue date", " 14 March\n", 900);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(
        text_of(fmt::format(
            "SELECT subject || '|' || attribute || '|' || value || '|' || key || '|' || as_of "
            "|| '|' || origin || '|' || status || '|' || owner || '|' || stance || '|' || "
            "created_at FROM facts WHERE id = {}",
            *id)),
        fmt::format("Q3 budget|due date|14 March|q3 budget|due date|777000|user|active|{}|{}|900",
                    store::kDefaultFactOwner, store::kDefaultFactStance));
    EXPECT_THAT(values_found("march", 5), ElementsAre("14 March"));  // indexed at once

    // The same statement again is the same fact; another value or a retracted twin is not.
    auto again = store().add_user_fact(memory, "Q3 budget", " due date", "14 March", 901);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM facts"), 1);
    auto other = store().add_user_fact(memory, "Q3 budget", "due date", "15 March", 902);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(*other, *id);
    exec(fmt::format("UPDATE facts SET status = 'retracted' WHERE id = {}", *other));
    auto after_retract = store().add_user_fact(memory, "Q3 budget", "due date", "15 March", 903);
    ASSERT_TRUE(after_retract) << after_retract.error();
    EXPECT_NE(*after_retract, *other);
    exec(fmt::format("DELETE FROM facts WHERE id IN ({}, {})", *other, *after_retract));

    auto unknown = store().add_user_fact(memory + 100, "a", "b", "c", 1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), store::kNoRows);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM facts"), 1);
}

TEST_F(FactsTest, CorrectingTwiceLeavesOneActiveUserFact) {
    const int64_t memory = add_activity_memory(starting(5'000));
    exec(fmt::format(
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at, owner, "
        "stance) "
        "VALUES ({}, 'Atlas', 'launch', 'May', 'atlas|launch', 5000, 1, 'mine', 'agreed')",
        memory));
    const int64_t original = db().last_insert_rowid();
    auto first = store().correct_fact(original, " June ", 10);
    ASSERT_TRUE(first) << first.error();
    auto second = store().correct_fact(*first, "July", 20);
    ASSERT_TRUE(second) << second.error();
    EXPECT_THAT(fact_rows(memory), ElementsAre("Atlas|launch|May|mine|agreed|retracted|user",
                                               "Atlas|launch|June|unknown|stated|retracted|user",
                                               "Atlas|launch|July|unknown|stated|active|user"));
    auto listed = store().memory_facts(std::vector<int64_t>{memory});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().value, "July");
    EXPECT_EQ(listed->front().as_of, 5'000);

    // A page that still shows the first value corrects a fact no longer active: refused, and
    // the one value in force stays the only one.
    const std::string before = dump();
    auto again = store().correct_fact(original, "August", 30);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), store::kFactChanged);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM facts WHERE status = 'active'"), 1);
}

TEST_F(FactsTest, RetractingAgainOrAnUnknownFactChangesNothing) {
    const int64_t memory = add_activity_memory();
    const int64_t id = fact(memory, "Atlas", "launch", "May");
    ASSERT_TRUE(store().retract_fact(id));
    EXPECT_THAT(fact_rows(memory), ElementsAre("Atlas|launch|May|unknown|stated|retracted|user"));
    EXPECT_TRUE(store().retract_fact(id));  // again: nothing else changes
    EXPECT_THAT(fact_rows(memory), ElementsAre("Atlas|launch|May|unknown|stated|retracted|user"));

    const std::string before = dump();
    auto gone = store().retract_fact(id + 100);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(dump(), before);
}

TEST_F(FactsTest, ACorrectionThatCannotBeStoredChangesNothing) {
    const int64_t memory = add_activity_memory();
    const int64_t id = fact(memory, "Atlas", "launch", "May");
    const std::string before = dump();

    auto unknown = store().correct_fact(id + 100, "June", 10);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), store::kFactChanged);
    EXPECT_EQ(dump(), before);

    exec(
        "CREATE TEMP TRIGGER no_new_facts BEFORE INSERT ON facts BEGIN SELECT RAISE(ABORT, 'disk "
        "is full'); END");
    auto failed = store().correct_fact(id, "June", 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk is full");
    EXPECT_EQ(dump(), before);
    EXPECT_THAT(fact_rows(memory), ElementsAre("Atlas|launch|May|unknown|stated|active|model"));
}

TEST_F(FactsTest, AMemorysFactRowsIncludeRetractedOnes) {
    const int64_t memory = add_activity_memory();
    fact(memory, "Atlas", "launch", "May", 1, "retracted");
    fact(memory, "Atlas", "owner", "Anna");
    EXPECT_THAT(fact_rows(memory), ElementsAre("Atlas|launch|May|unknown|stated|retracted|model",
                                               "Atlas|owner|Anna|unknown|stated|active|model"));
    auto rows = store().facts_of_memory(memory);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().memory_id, memory);
    EXPECT_TRUE(fact_rows(memory + 1).empty());
}

}  // namespace
}  // namespace kv::testing
