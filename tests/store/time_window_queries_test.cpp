// The queries over a window of recent activities (people without outcomes, recurring entities,
// memories that name a date ahead) give the rows of their plain written form, on a mixed
// fixture: kept, dropped, ignored and user-kept memories in and out of the window, people and
// an organisation, several entities per memory, tasks, active and replaced facts, decisions.
// The plain forms are the statements these once were, joined from the entities and memories.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/fact_dates.h"
#include "store/insights.h"
#include "store/knowledge_records.h"
#include "store/memory_queries.h"
#include "support/scoped_env.h"
#include "support/store_fixture.h"

namespace kv::testing {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kWeek = 7 * kDay;
// Noon on Tuesday 10 March 2026 in UTC.
constexpr int64_t kTuesdayNoon = 1'773'144'000'000;

class TimeWindowQueries : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec(
            "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) "
            "VALUES "
            "(1, 'person', 'Ann', 'ann', 0, 0, 9), (2, 'person', 'Bob', 'bob', 0, 0, 9), "
            "(3, 'organization', 'Acme', 'acme', 0, 0, 9), (4, 'person', 'Cleo', 'cleo', 0, 0, 9), "
            "(5, 'person', 'Dan', 'dan', 0, 0, 9)");
        for (int i = 1; i <= 90; ++i) {
            const int64_t start = kTuesdayNoon - (i * 7 % 30) * kDay - (i % 5) * 3'600'000;
            const char* feedback = i % 9 == 0 ? "'ignore'" : i % 11 == 0 ? "'keep'" : "NULL";
            const char* dates = i % 4 == 1 ? "'[\"12 March\"]'" : "'[]'";
            const char* decisions = i % 37 == 0 ? "'[\"go\"]'" : "'[]'";
            exec(fmt::format(
                "INSERT INTO activities(id, app_name, window_title, started_at, ended_at) "
                "VALUES ({0}, 'Mail', 'w', {1}, {1})",
                i, start));
            exec(fmt::format(
                "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, dates, "
                "decisions, keep, confidence, model, feedback) VALUES ({0}, {0}, {1}, 'email', "
                "'Memory {0}', '', {2}, {3}, {4}, 0.9, 'm', {5})",
                i, start, dates, decisions, i % 4 != 0 ? 1 : 0, feedback));
            exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})", i,
                             i % 5 + 1));
            if (i % 3 == 0 && (i / 3) % 5 != i % 5) {
                exec(
                    fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})",
                                i, (i / 3) % 5 + 1));
            }
            if (i % 29 == 0) {
                exec(fmt::format(
                    "INSERT INTO tasks(memory_id, text, normalized, created_at) VALUES ({0}, "
                    "'Send it', 'send it', {1})",
                    i, start));
            }
            if (i % 31 == 0 || i % 19 == 0) {
                exec(fmt::format(
                    "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, status, "
                    "created_at) VALUES ({0}, 'Plan', 'state', 'draft', 'plan|state', {1}, '{2}', "
                    "{1})",
                    i, start, i % 31 == 0 ? "active" : "superseded"));
            }
        }
    }

    ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(TimeWindowQueries, PeopleWithoutOutcomesAsThePlainJoin) {
    bool some = false;
    for (int64_t shift = 0; shift < 30; shift += 3) {
        const int64_t now = kTuesdayNoon - shift * kDay;
        std::vector<std::pair<int64_t, std::string>> plain;
        for (const std::string& row : rows(
                 fmt::format("SELECT e.id, e.name, COUNT(DISTINCT m.id) c, "
                             "SUM(EXISTS (SELECT 1 FROM tasks t WHERE t.memory_id = m.id)) "
                             "+ SUM(EXISTS (SELECT 1 FROM facts f WHERE f.memory_id = m.id AND "
                             "f.status = 'active')) "
                             "+ SUM(m.decisions != '[]') outcomes "
                             "FROM entities e JOIN memory_entities me ON me.entity_id = e.id JOIN "
                             "memories m ON m.id = "
                             "me.memory_id JOIN activities a ON a.id = m.activity_id "
                             "WHERE e.kind = 'person' AND a.started_at >= {} AND {} "
                             "GROUP BY e.id HAVING c >= 3 AND outcomes = 0 ORDER BY c DESC LIMIT 5",
                             now - kWeek, store::kKeptCondition))) {
            const size_t a = row.find('|');
            const size_t b = row.find('|', a + 1);
            const size_t c = row.find('|', b + 1);
            plain.emplace_back(
                std::stoll(row.substr(0, a)),
                fmt::format("{} came up {} times this week", row.substr(a + 1, b - a - 1),
                            row.substr(b + 1, c - b - 1)));
        }
        auto gaps = store().people_without_outcomes(now);
        ASSERT_TRUE(gaps) << gaps.error();
        std::vector<std::pair<int64_t, std::string>> got;
        for (const store::MemoryGap& gap : *gaps) {
            got.emplace_back(gap.entity_id.value_or(-1), gap.text.substr(0, gap.text.find(',')));
        }
        EXPECT_EQ(got, plain) << "window ending " << shift << " days back";
        some = some || !plain.empty();
    }
    EXPECT_TRUE(some) << "the fixture never has a person without outcomes";
}

TEST_F(TimeWindowQueries, RecurringEntitiesAsThePlainJoin) {
    struct Case {
        int64_t back;
        int64_t min_days;
        uint32_t limit;
    };
    const Case cases[] = {{7, 2, 6}, {7, 1, 3}, {14, 3, 6}, {2, 1, 6}, {30, 2, 2}};
    for (int64_t shift = 0; shift < 30; shift += 5) {
        const int64_t now = kTuesdayNoon - shift * kDay;
        for (const Case& c : cases) {
            const std::vector<std::string> plain =
                rows(fmt::format("SELECT e.id, COUNT(DISTINCT local_day_start(a.started_at)) d, "
                                 "COUNT(DISTINCT m.id) c "
                                 "FROM entities e JOIN memory_entities me ON me.entity_id = e.id "
                                 "JOIN memories m ON m.id = "
                                 "me.memory_id JOIN activities a ON a.id = m.activity_id "
                                 "WHERE a.started_at >= {} AND {} GROUP BY e.id HAVING d >= {} "
                                 "ORDER BY d DESC, c DESC LIMIT {}",
                                 now - c.back * kDay, store::kKeptCondition, c.min_days, c.limit));
            auto recurring = store().recurring_entities(now - c.back * kDay, c.min_days, c.limit);
            ASSERT_TRUE(recurring) << recurring.error();
            std::vector<std::string> got;
            for (const store::RecurringEntity& r : *recurring) {
                got.push_back(fmt::format("{}|{}|{}", r.entity.id, r.days, r.memories));
            }
            EXPECT_EQ(got, plain) << "shift " << shift << ", " << c.back << " days back, at least "
                                  << c.min_days;
            EXPECT_FALSE(plain.empty()) << "shift " << shift << ", " << c.back << " days back";
        }
    }
}

TEST_F(TimeWindowQueries, MentionedDatesAsThePlainJoin) {
    // Every dated memory names 12 March: ahead of the Tuesday and of the Monday before it.
    for (const int64_t now : {kTuesdayNoon, kTuesdayNoon - kDay}) {
        const std::vector<std::string> plain = rows(
            fmt::format("SELECT m.id FROM memories m JOIN activities a ON a.id = m.activity_id "
                        "WHERE a.started_at >= {} AND {} AND m.dates != '[]' ORDER BY a.started_at "
                        "DESC LIMIT 600",
                        now - 120 * kDay, store::kKeptCondition));
        auto dates = store().upcoming_dates(now, 3);
        ASSERT_TRUE(dates) << dates.error();
        std::vector<std::string> got;
        for (const store::UpcomingDate& date : *dates) {
            EXPECT_EQ(date.about, store::kMentioned);
            got.push_back(std::to_string(date.memory_id));
        }
        EXPECT_EQ(got, plain);
        EXPECT_FALSE(plain.empty());
    }
}

}  // namespace
}  // namespace kv::testing
