// The Explore figures on a real encrypted database: places and categories, the day series by
// each instant's own local day, kinds, people and the whole-database counts; and the two
// runners the figures pass their statements through.
#include "store/explore.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/figure_queries.h"
#include "store/knowledge_rows.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"
#include "support/scoped_env.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Tally = store::Tally;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'773'144'000'000;  // Tuesday 10 March 2026, 12:00 UTC

class ExploreTest : public KnowledgeStoreTest {
  protected:
    void SetUp() override {
        KnowledgeStoreTest::SetUp();
        tz_.set("TZ", "UTC");
    }
    int64_t activity(const std::string& app, std::optional<std::string> url, int64_t start,
                     int64_t length) {
        ActivityRow a;
        a.app_name = app;
        a.url = std::move(url);
        a.started_at = start;
        a.ended_at = start + length;
        return add_activity(a);
    }
    store::ExploreFigures explore(int64_t now = kNow) {
        auto figures = store().explore(now);
        EXPECT_TRUE(figures) << figures.error();
        return figures.value_or(store::ExploreFigures{});
    }
    ScopedEnv tz_;
};

TEST_F(ExploreTest, AnEmptyDatabase) {
    const store::ExploreFigures figures = explore();
    EXPECT_EQ(figures, store::ExploreFigures{});
    EXPECT_EQ(
        figures.to_json(),
        R"({"byCategory":[],"topPlaces":[],"memoriesPerDay":[],"minutesPerDay":[],"byKind":[],"topPeople":[],)"
        R"("topOrgs":[],"topProjects":[],"facts":0,"conflicts":0,"tasksOpen":0,"tasksDone":0,"files":0,)"
        R"("meetings":0,"memories":0,"kept":0,"pinned":0,"edited":0})");
}

TEST_F(ExploreTest, PlacesAndCategories) {
    const int64_t t = kNow - kDay;
    activity("Google Chrome", "https://docs.google.com/d/1", t, 30 * kMinute);
    activity("Firefox", "https://docs.google.com/d/2", t, 20 * kMinute);  // two browsers, one site
    activity("Firefox", std::nullopt, t, 5 * kMinute);                    // no address: the program
    activity("Firefox", "about:blank", t, 4 * kMinute);                   // no host either
    activity("Slack", std::nullopt, t, 12 * kMinute);
    activity("slack", std::nullopt, t, 11 * kMinute);  // another place by its letter case
    activity("Notes", std::nullopt, t, 40'000);        // under a minute: no place
    activity("Calendar", std::nullopt, t, 40'000);
    for (int i = 0; i < 7; ++i)
        activity(fmt::format("Tool{}", i), std::nullopt, t, (3 - i / 3) * kMinute);
    activity("Old", std::nullopt, kNow - 31 * kDay, 90 * kMinute);  // before the window

    const store::ExploreFigures f = explore();
    ASSERT_EQ(f.top_places.size(), 8u);
    EXPECT_EQ(f.top_places[0],
              (store::PlaceMinutes{"docs.google.com", "Documents and planning", 50}));
    EXPECT_EQ(f.top_places[1], (store::PlaceMinutes{"Slack", "Talking to people", 12}));
    EXPECT_EQ(f.top_places[2], (store::PlaceMinutes{"slack", "Talking to people", 11}));
    EXPECT_EQ(f.top_places[3], (store::PlaceMinutes{"Firefox", "Browsing", 9}));
    std::vector<Tally> categories = f.by_category;
    EXPECT_THAT(
        categories,
        ElementsAre(Tally{"Documents and planning", 50}, Tally{"Talking to people", 23},
                    Tally{"Everything else", 16}, Tally{"Browsing", 9}));  // the ninth place too
    // The day's minutes divide the whole day: the two short activities add a minute.
    EXPECT_THAT(f.minutes_per_day, ElementsAre(Tally{"2026-03-09", 50 + 9 + 23 + 1 + 16}));
}

TEST_F(ExploreTest, MemoriesKindsPeopleAndCounts) {
    auto memory = [&](int64_t start, MemoryRow m) {
        return memory_at(start, 10 * kMinute, std::move(m));
    };
    MemoryRow email;
    MemoryRow meeting;
    meeting.kind = "meeting";
    MemoryRow pinned_edited;
    pinned_edited.pinned = 1;
    pinned_edited.edited_at = 5;
    const int64_t a = memory(kNow - 2 * kDay, email);
    memory(kNow - 2 * kDay + kMinute, meeting);
    memory(kNow - kDay, judged(0, "keep"));        // dropped by the model, kept by the user
    memory(kNow - kDay, judged(1, "ignore"));      // kept by the model, ignored by the user
    memory(kNow - kDay, judged(0, std::nullopt));  // dropped
    const int64_t old =
        memory(kNow - 40 * kDay, pinned_edited);  // before the window, made recently
    exec(fmt::format("UPDATE memories SET created_at = {} WHERE id = {}", kNow, old));

    exec(
        "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) VALUES "
        "(1, 'person', 'Anna', 'anna', 1, 2, 40), (2, 'org', 'Acme', 'acme', 1, 2, 7), (3, "
        "'project', 'Atlas', "
        "'atlas', 1, 2, 1)");
    exec(fmt::format("INSERT INTO memory_entities VALUES ({0}, 1), ({0}, 2), ({1}, 1)", a, old));
    fact(a, "Budget", "owner", "Anna");
    fact(a, "budget", "Owner", " anna ");  // the same once trimmed and folded
    fact(a, "Launch", "date", "May");
    fact(a, "Launch", "date", "June");
    fact(a, "Launch", "date", "July");
    fact(a, "Office", "city", "Rome");
    fact(a, "Office", "city", "Paris", 1, "retracted");
    for (const char* status : {"open", "open", "done", "dismissed"}) task(a, "t", 1, status);
    exec(
        "INSERT INTO files(path, name, ext, size, mtime, indexed_at, status) VALUES ('/a', 'a', "
        "'txt', 1, 1, 1, "
        "'ok'), ('/b', 'b', 'pdf', 1, 1, 1, 'failed')");
    exec(
        fmt::format("INSERT INTO meetings(activity_id, title, started_at, status) VALUES ({0}, "
                    "'a', 1, 'done'), "
                    "({0}, 'b', 1, 'recording'), ({0}, 'c', 1, 'failed')",
                    activity_of(a)));

    const store::ExploreFigures f = explore();
    EXPECT_THAT(f.memories_per_day, ElementsAre(Tally{"2026-03-08", 2}, Tally{"2026-03-09", 1}));
    EXPECT_THAT(f.by_kind, ::testing::UnorderedElementsAre(Tally{"email", 2}, Tally{"meeting", 1}));
    ASSERT_EQ(f.top_people.size(), 1u);
    EXPECT_EQ(f.top_people[0].name, "Anna");
    EXPECT_EQ(f.top_people[0].mentions, 1);  // memories of the window, not the stored count
    ASSERT_EQ(f.top_orgs.size(), 1u);
    EXPECT_THAT(f.top_projects, IsEmpty());
    EXPECT_EQ(f.facts, 6);
    EXPECT_EQ(f.conflicts, 1);
    EXPECT_EQ(f.tasks_open, 2);
    EXPECT_EQ(f.tasks_done, 1);
    EXPECT_EQ(f.files, 2);
    EXPECT_EQ(f.meetings, 1);
    EXPECT_EQ(f.memories, 6);
    EXPECT_EQ(f.kept, 4);  // the old one counts here
    EXPECT_EQ(f.pinned, 1);
    EXPECT_EQ(f.edited, 1);
    const std::string json = f.to_json();
    EXPECT_THAT(json,
                ::testing::HasSubstr(R"("memoriesPerDay":[["2026-03-08",2],["2026-03-09",1]])"));
    EXPECT_THAT(json, ::testing::HasSubstr(
                          R"("topPeople":[{"id":1,"kind":"person","name":"Anna","mentions":1,)"));
    EXPECT_THAT(json, ::testing::EndsWith(R"("memories":6,"kept":4,"pinned":1,"edited":1})"));
}

TEST_F(ExploreTest, AWindowAcrossTheClockChangeKeepsEachDaysDate) {
    ScopedEnv berlin("TZ", "Europe/Berlin");
    const int64_t now = 1'775'815'200'000;  // 10 April 2026, 12:00 CEST
    // Late in the evening before the change (one offset for the whole window would move it to
    // the next day) and just after midnight after it.
    const int64_t before = 1'774'132'200'000;  // 21 March 23:30 CET = 22:30 UTC
    const int64_t after = 1'775'082'600'000;   // 2 April 00:30 CEST = 1 April 22:30 UTC
    memory_at(before, 20 * kMinute, {});
    memory_at(after, 20 * kMinute, {});
    const store::ExploreFigures f = explore(now);
    EXPECT_THAT(f.memories_per_day, ElementsAre(Tally{"2026-03-21", 1}, Tally{"2026-04-02", 1}));
    EXPECT_THAT(f.minutes_per_day, ElementsAre(Tally{"2026-03-21", 20}, Tally{"2026-04-02", 20}));
}

TEST_F(ExploreTest, TheFirstFailureIsTheCallsError) {
    activity("Mail", std::nullopt, kNow - kDay, 5 * kMinute);
    exec("UPDATE activities SET url = x'07'");  // an address that is neither text nor null
    auto figures = store().explore(kNow);
    ASSERT_FALSE(figures);
    EXPECT_THAT(figures.error(), ::testing::HasSubstr("Invalid column type Blob at index: 1"));
    exec("UPDATE activities SET url = NULL");
    exec("DROP TABLE meetings");
    EXPECT_FALSE(store().explore(kNow));
}

TEST_F(ExploreTest, TheRunnersOfTheFigures) {
    memory_at(kNow - kDay, kMinute, {});
    auto one = store::query_one_value(db(), "SELECT COUNT(*) FROM memories");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1);
    auto with_parameter =
        store::query_one_value(db(), "SELECT COUNT(*) FROM memories WHERE id = ?1");
    ASSERT_FALSE(with_parameter);
    EXPECT_EQ(with_parameter.error(),
              "Wrong number of parameters passed to query. Got 0, needed 1");
    auto no_row = store::query_one_value(db(), "SELECT id FROM memories WHERE id < 0");
    ASSERT_FALSE(no_row);
    EXPECT_EQ(no_row.error(), store::kNoRows);
    EXPECT_FALSE(store::query_one_value(db(), "SELECT 'many'"));

    auto days = store::query_rows(db(), "SELECT local_day_start(?1), 3", kNow);
    ASSERT_TRUE(days);
    EXPECT_THAT(*days, ElementsAre(Tally{"2026-03-10", 3}));
    EXPECT_FALSE(store::query_rows(db(), "SELECT ?1, 2.5", kNow));
}

}  // namespace
}  // namespace kv::testing
