// People and time on a real encrypted database: people gone quiet, people without outcomes,
// and the sentences of the insights on their edges.
#include "store/insights.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_rows.h"
#include "store/neighbour_rows.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"
#include "support/scoped_env.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'773'144'000'000;  // Tuesday 10 March 2026, 12:00 UTC

class InsightsTest : public KnowledgeStoreTest {
  protected:
    void SetUp() override {
        KnowledgeStoreTest::SetUp();
        tz_.set("TZ", "UTC");
    }

    // A memory that started `ago` before kNow, lasting `span`, naming the people.
    int64_t seen(int64_t ago, std::vector<int64_t> people, MemoryRow m = {},
                 int64_t span = kMinute) {
        const int64_t memory = memory_at(kNow - ago, span, m);
        for (int64_t p : people) link(memory, p);
        return memory;
    }
    int64_t person(const std::string& name, int64_t mentions = 1, int64_t last_seen = 0) {
        return entity("person", name, mentions, last_seen);
    }
    // A memory of the project(s) lasting `minutes`, this week or the week before.
    void project_time(const std::string& projects, int64_t minutes, bool week_before = false,
                      int64_t extra_ms = 0) {
        MemoryRow m;
        m.projects = projects;
        memory_at(kNow - (week_before ? 10 : 2) * kDay, minutes * kMinute + extra_ms, m);
    }
    std::vector<std::string> insights(int64_t now = kNow) {
        auto read = store().insights(now);
        EXPECT_TRUE(read) << read.error();
        return read.value_or(std::vector<std::string>{});
    }

    ScopedEnv tz_;
};

TEST_F(InsightsTest, AnEmptyStoreHasNone) {
    EXPECT_THAT(insights(), IsEmpty());
}

TEST_F(InsightsTest, ProjectTimeAgainstTheWeekBefore) {
    struct Case {
        int64_t cur, prev;
        const char* sentence;  // nullptr: none
    };
    const Case cases[] = {
        {29, 0, nullptr},
        {30, 0, "Atlas: 0.5h this week, nothing the week before."},
        {60, 40, nullptr},  // 40 × 3 / 2 = 60
        {61, 40, "Atlas: 1.0h this week, 0.7h the week before."},
        {20, 60, nullptr},                                         // under 30 minutes this week
        {45, 15, "Atlas: 0.8h this week, 0.2h the week before."},  // ties to the even digit
        {90, 200, "Atlas: 1.5h this week, 3.3h the week before."},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM memories");
        project_time(R"(["Atlas"])", c.cur);
        if (c.prev) project_time(R"(["Atlas"])", c.prev, true);
        const auto found = insights();
        if (c.sentence)
            EXPECT_THAT(found, ElementsAre(c.sentence)) << c.cur << " / " << c.prev;
        else
            EXPECT_THAT(found, IsEmpty()) << c.cur << " / " << c.prev;
    }
}

TEST_F(InsightsTest, MinutesOfMemoriesAndOnlyTheTopThreeProjects) {
    project_time(R"(["Atlas","Beacon"])", 40);  // both get the 40 minutes
    for (int i = 0; i < 30; ++i)
        project_time(R"(["Comet"])", 0, false, 30'000);  // each counts 1 minute
    project_time(R"(["Dune"])", 59, false, 59'000);      // 59 minutes 59 seconds: 59
    project_time(R"(["Dune"])", 40, true);               // 59 against 40: not enough change
    project_time(R"(["Echo"])", 35);                     // fourth by time: never looked at
    project_time("not json", 300);
    EXPECT_THAT(insights(), ::testing::UnorderedElementsAre(
                                "Atlas: 0.7h this week, nothing the week before.",
                                "Beacon: 0.7h this week, nothing the week before."));
}

TEST_F(InsightsTest, FactsThatTookANewValue) {
    const int64_t m = seen(kDay, {});
    fact(m, "Budget", "owner", "Anna", kNow - 30 * kDay);
    fact(m, "budget", "Owner", " ANNA ",
         kNow - kDay);  // the same value once trimmed and folded: no change
    fact(m, "Launch", "date", "May", kNow - 30 * kDay, "retracted");
    fact(m, "Launch", "date", "June", kNow - kDay);
    fact(m, "Hiring", "target", "3", kNow - 30 * kDay);
    fact(m, "Hiring", "target", "4", kNow - 20 * kDay);
    fact(m, "Hiring", "target", "5", kNow - 2 * kDay);  // one sentence for each older value
    fact(m, "Office", "city", "Paris", kNow - 30 * kDay);
    fact(m, "Office", "city", "Rome", kNow - 8 * kDay);  // the newer value is older than a week
    auto found = insights();
    std::ranges::sort(found);
    EXPECT_THAT(found,
                ElementsAre("Hiring target changed: 3 → 5.", "Hiring target changed: 4 → 5."));
}

TEST_F(InsightsTest, DatesOfTheNextDaysByCalendarDay) {
    MemoryRow m;
    m.dates = R"(["March 10","March 11","March 12","March 13","March 14"])";
    m.title = "Trip";
    const int64_t trip = seen(kDay, {}, m);
    fact(trip, "Hotel", "check-in", "12 March", kNow - kDay);
    EXPECT_THAT(insights(), ElementsAre("March 10 today: Trip.", "March 11 tomorrow: Trip.",
                                        "Hotel · check-in in 2 days: Trip."));

    // The day the clocks go forward in Berlin is 23 hours long; the next day is still tomorrow.
    exec("DELETE FROM memories");
    ScopedEnv berlin("TZ", "Europe/Berlin");
    const int64_t sunday = 1'774'782'000'000;  // 29 March 2026, 13:00 CEST
    m.dates = R"(["30 March","31 March"])";
    memory_at(sunday - kDay, kMinute, m);
    EXPECT_THAT(insights(sunday),
                ElementsAre("30 March tomorrow: Trip.", "31 March in 2 days: Trip."));
}

TEST_F(InsightsTest, PeopleGoneQuietAndTheLimitOfEight) {
    const int64_t anna = person("Anna"), tom = person("Tom");
    for (int64_t ago : {20 * kDay, 15 * kDay, 9 * kDay}) seen(ago, {anna, tom});
    seen(2 * kDay, {tom});  // Tom came up again
    EXPECT_THAT(insights(),
                ElementsAre("Anna came up 3 times in the weeks before, nothing since 2026-03-01."));

    // Every step adds sentences; only the first eight stay, so the quiet people go first.
    for (const char* project : {"P1", "P2", "P3"})
        project_time(fmt::format(R"(["{}"])", project), 100);
    const int64_t m = seen(kDay, {});
    for (int i = 0; i < 4; ++i) {
        fact(m, fmt::format("S{}", i), "a", "old", kNow - 30 * kDay);
        fact(m, fmt::format("S{}", i), "a", "new", kNow - kDay - i);
    }
    MemoryRow dated;
    dated.dates = R"(["March 10"])";
    seen(kDay, {}, dated);
    const auto found = insights();
    ASSERT_EQ(found.size(), store::kInsightLimit);
    EXPECT_EQ(found.back(), "March 10 today: A title.");
}

TEST_F(InsightsTest, FadingPeople) {
    person("Exactly 14 days", 5, kNow - 14 * kDay);
    person("Exactly 60 days", 5, kNow - 60 * kDay);
    person("Three mentions", 3, kNow - 20 * kDay);
    person("Most", 9, kNow - 30 * kDay);
    person("Less", 4, kNow - 15 * kDay);
    auto fading = store().fading_people(kNow, 3);
    ASSERT_TRUE(fading) << fading.error();
    std::vector<std::string> names;
    for (const store::PersonRow& p : *fading)
        names.push_back(fmt::format("{} {}", p.name, (kNow - p.value) / kDay));
    EXPECT_THAT(names, ElementsAre("Most 30", "Less 15"));
    auto one = store().fading_people(kNow, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

TEST_F(InsightsTest, PeopleWithoutOutcomes) {
    const int64_t anna = person("Anna"), tom = person("Tom"), eve = person("Eve"),
                  ann = person("Ann");
    for (int i = 0; i < 3; ++i) seen((i + 1) * kDay, {anna, tom, eve});
    seen(kDay / 2, {ann}, judged(1, "ignore"));  // ignored memories do not count
    seen(kDay / 2, {ann}, judged(0, "keep"));    // the user's keep counts
    for (int i = 3; i < 7; ++i) seen(kDay / i, {ann});
    seen(8 * kDay, {eve});  // before the week
    const int64_t with_task = seen(kDay / 8, {tom});
    task(with_task, "Send");
    MemoryRow decided;
    decided.decisions = R"(["Go"])";
    seen(kDay / 9, {eve}, decided);

    auto gaps = store().people_without_outcomes(kNow);
    ASSERT_TRUE(gaps) << gaps.error();
    ASSERT_EQ(gaps->size(), 2u);
    EXPECT_EQ(gaps->at(0).entity_id, ann);  // five memories
    EXPECT_EQ(gaps->at(1).entity_id, anna);
    EXPECT_EQ(
        gaps->at(1).text,
        "Anna came up 3 times this week, but nothing is written down: no decision, task or fact.");
    EXPECT_EQ(gaps->at(1).question,
              "What did I discuss with Anna this week and what is still open?");

    exec(fmt::format("DELETE FROM tasks WHERE memory_id = {}", with_task));
    gaps = store().people_without_outcomes(kNow);
    ASSERT_TRUE(gaps);
    ASSERT_EQ(gaps->size(), 3u);
    EXPECT_EQ(gaps->at(1).entity_id, tom);  // four memories now, none with an outcome

    EXPECT_EQ(
        json::to_text(gaps->at(1)),
        fmt::format(
            R"({{"kind":"person","text":"Tom came up 4 times this week, but nothing is written down: no )"
            R"(decision, task or fact.","entityId":{},"question":"What did I discuss with Tom this week and )"
            R"(what is still open?"}})",
            tom));
}

}  // namespace
}  // namespace kv::testing
