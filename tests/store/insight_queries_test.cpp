// The insights' queries over windows of activities. The people gone quiet give the rows of
// their plain written form (joined from the people, each checked for later mentions on its
// own), over windows that move across a fixture of people who fall silent one after another,
// an organisation that falls silent as well, memories naming two entities, and equal counts.
// The project time counts the kept memories of the two weeks, whatever the memory's marks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/local_days.h"
#include "support/scoped_env.h"
#include "support/store_fixture.h"

namespace kv::testing {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kWeek = 7 * kDay;
constexpr int64_t kHour = 3'600'000;
// Noon on Tuesday 10 March 2026 in UTC.
constexpr int64_t kTuesdayNoon = 1'773'144'000'000;

class QuietPeople : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec("BEGIN");
        exec(
            "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) "
            "VALUES "
            "(1, 'person', 'Ann', 'ann', 0, 0, 9), (2, 'person', 'Bob', 'bob', 0, 0, 9), "
            "(3, 'person', 'Cleo', 'cleo', 0, 0, 9), (4, 'person', 'Dan', 'dan', 0, 0, 9), "
            "(5, 'person', 'Eve', 'eve', 0, 0, 9), (6, 'person', 'Finn', 'finn', 0, 0, 9), "
            "(7, 'organization', 'Acme', 'acme', 0, 0, 9)");
        // Memory i lies (i * 7) % 60 days back; entity k is named only 3 * k days back or more,
        // so the entities fall silent one by one as the window moves towards now. Some memories
        // name nobody, dropped and ignored ones count as well.
        exec(fmt::format(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 180) "
            "SELECT i, 'Mail', 'w', {0} - (i * 7 % 60) * {1} - (i % 4) * {2}, "
            "{0} - (i * 7 % 60) * {1} - (i % 4) * {2} FROM n",
            kTuesdayNoon, kDay, kHour));
        exec(
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, keep, "
            "confidence, model, "
            "feedback) SELECT id, id, started_at, 'email', 'Memory ' || id, '', id % 3 != 0, 0.9, "
            "'m', "
            "CASE WHEN id % 8 = 0 THEN 'ignore' END FROM activities");
        exec(
            "INSERT OR IGNORE INTO memory_entities(memory_id, entity_id) SELECT id, entity FROM "
            "(SELECT id, id % 6 + 1 entity FROM activities UNION ALL "
            "SELECT id, CASE WHEN id % 5 = 0 THEN 7 ELSE id / 6 % 6 + 1 END FROM activities) "
            "WHERE id * 7 % 60 >= 3 * entity");
        exec("COMMIT");
    }

    // The sentences of the former statement, which walked from the people.
    std::vector<std::string> plain(int64_t now) {
        std::vector<std::string> out;
        for (const std::string& row :
             rows(fmt::format("SELECT e.name, COUNT(*) c, MAX(a.started_at) FROM entities e JOIN "
                              "memory_entities me ON "
                              "me.entity_id = e.id JOIN memories m ON m.id = me.memory_id JOIN "
                              "activities a ON a.id = "
                              "m.activity_id WHERE e.kind = 'person' AND a.started_at >= {0} AND "
                              "a.started_at < {1} GROUP BY "
                              "e.id HAVING c >= 3 AND NOT EXISTS (SELECT 1 FROM memory_entities "
                              "me2 JOIN memories m2 ON m2.id "
                              "= me2.memory_id JOIN activities a2 ON a2.id = m2.activity_id WHERE "
                              "me2.entity_id = e.id AND "
                              "a2.started_at >= {1}) ORDER BY c DESC LIMIT 3",
                              now - 4 * kWeek, now - kWeek))) {
            const size_t a = row.find('|');
            const size_t b = row.find('|', a + 1);
            out.push_back(fmt::format("{} came up {} times in the weeks before, nothing since {}.",
                                      row.substr(0, a), row.substr(a + 1, b - a - 1),
                                      base::local_day(std::stoll(row.substr(b + 1)))));
        }
        return out;
    }

    ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(QuietPeople, AsThePlainJoinOverMovingWindows) {
    size_t most = 0;
    for (int64_t shift = -7; shift <= 42; shift += 3) {
        const int64_t now = kTuesdayNoon - shift * kDay;
        auto sentences = store().insights(now);
        ASSERT_TRUE(sentences) << sentences.error();
        std::vector<std::string> got;
        for (const std::string& sentence : *sentences) {
            if (sentence.find(" came up ") != std::string::npos) got.push_back(sentence);
        }
        const std::vector<std::string> expected = plain(now);
        EXPECT_EQ(got, expected) << "window ending " << shift << " days back";
        most = std::max(most, expected.size());
    }
    EXPECT_EQ(most, 3U) << "the fixture never fills the limit";
}

TEST_F(QuietPeople, EqualCountsNewerPersonFirst) {
    // Three people with the same count, all silent since: the newest entity leads.
    exec("DELETE FROM memory_entities");
    for (int i = 1; i <= 9; ++i) {
        exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})", i,
                         6 - (i - 1) / 3));
    }
    exec(fmt::format("UPDATE activities SET started_at = {} - id * {} WHERE id <= 9",
                     kTuesdayNoon - 2 * kWeek, kHour));
    auto sentences = store().insights(kTuesdayNoon);
    ASSERT_TRUE(sentences) << sentences.error();
    EXPECT_EQ(*sentences, plain(kTuesdayNoon));
    ASSERT_EQ(sentences->size(), 3U);
    EXPECT_EQ(sentences->front().substr(0, 5), "Finn ");
}

class ProjectTime : public StoreTest {
  protected:
    ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(ProjectTime, OnlyKeptMemoriesOfTheTwoWeeks) {
    struct Case {
        const char* what;
        int64_t back;  // days before now
        int keep;
        const char* feedback;
        bool counts;
    };
    const Case cases[] = {
        {"kept", 2, 1, "NULL", true},
        {"kept by the user", 2, 0, "'keep'", true},
        {"dropped", 2, 0, "NULL", false},
        {"ignored", 2, 1, "'ignore'", false},
        {"kept, the week before", 10, 1, "NULL", false},
        {"kept, three weeks back", 15, 1, "NULL", false},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM memories");
        exec("DELETE FROM activities");
        // An hour of Atlas in the memory of the case, and 20 minutes of it the week before.
        const int64_t start = kTuesdayNoon - c.back * kDay;
        exec(fmt::format(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at) VALUES "
            "(1, 'Mail', 'w', {}, {}), (2, 'Mail', 'w', {}, {})",
            start, start + kHour, kTuesdayNoon - 9 * kDay, kTuesdayNoon - 9 * kDay + kHour / 3));
        exec(fmt::format(
            "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, projects, "
            "keep, "
            "confidence, model, feedback) VALUES (1, 1, {0}, 'email', 'M', '', '[\"Atlas\"]', {1}, "
            "0.9, "
            "'m', {2}), (2, 2, {0}, 'email', 'M', '', '[\"Atlas\"]', 1, 0.9, 'm', NULL)",
            start, c.keep, c.feedback));
        auto sentences = store().insights(kTuesdayNoon);
        ASSERT_TRUE(sentences) << sentences.error();
        if (c.counts) {
            EXPECT_EQ(*sentences,
                      std::vector<std::string>{"Atlas: 1.0h this week, 0.3h the week before."})
                << c.what;
        } else {
            EXPECT_EQ(*sentences, std::vector<std::string>{}) << c.what;
        }
    }
}

}  // namespace
}  // namespace kv::testing
