// The Today page's figures through the dispatcher, on a real encrypted store: the day runs
// from local midnight to local midnight (23 hours on the day the clocks go forward), the open
// tasks of the week before are listed up to 30 and counted in full, and programs with less than
// a minute are left out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_caller.h"
#include "support/scoped_time_zone.h"

namespace kv::commands {
namespace {

using Json = nlohmann::json;

class DayStats : public ::testing::Test {
  protected:
    // An activity of `span` ms of the program with a kept memory; the memory's id.
    int64_t memory(const std::string& app, int64_t start, int64_t span) {
        auto store = base::lock(state_.store);
        auto& db = store->db();
        auto activity = db.prepare(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES "
            "(?1, ?2, ?3, ?4, 'work')");
        EXPECT_TRUE(activity);
        activity->bind_all(app, "w" + std::to_string(++count_), start, start + span);
        EXPECT_TRUE(activity->run());
        auto insert = db.prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, "
            "projects, decisions, keep, confidence, dropped, model, group_key) VALUES (?1, 1, "
            "'note', ?2, '', '[]', "
            "'[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', ?2)");
        EXPECT_TRUE(insert);
        insert->bind_all(db.last_insert_rowid(), "m" + std::to_string(count_));
        EXPECT_TRUE(insert->run());
        return db.last_insert_rowid();
    }
    void task(int64_t memory_id, int64_t created_at) {
        auto store = base::lock(state_.store);
        auto insert = store->db().prepare(
            "INSERT INTO tasks(memory_id, text, normalized, status, created_at) VALUES (?1, ?2, "
            "?2, 'open', ?3)");
        EXPECT_TRUE(insert);
        insert->bind_all(memory_id, "task " + std::to_string(++count_), created_at);
        EXPECT_TRUE(insert->run());
    }
    Json stats(int64_t ms) {
        const std::string answer = program_.call("day_stats", {{"ms", ms}});
        EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
        return answer.starts_with("ok: ") ? Json::parse(answer.substr(4)) : Json();
    }

    testing::ScopedTimeZone berlin_{"Europe/Berlin"};
    testing::CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
    int count_ = 0;
};

TEST_F(DayStats, TheDayOfTheClockChangeRunsFromLocalMidnightToLocalMidnight) {
    using testing::local_instant;
    // 29 March 2026: the clocks go from 02:00 to 03:00, the day has 23 hours.
    memory("Before", local_instant("2026-03-28 23:50"), 600'000);
    memory("Early", local_instant("2026-03-29 00:10"), 600'000);
    memory("Late", local_instant("2026-03-29 23:30"), 600'000);
    memory("Next", local_instant("2026-03-30 00:30"), 600'000);

    struct Case {
        const char* at;
        int64_t shift;
        std::vector<std::string> apps;
    };
    const Case cases[] = {
        {"2026-03-29 12:00", 0, {"Early", "Late"}},
        {"2026-03-30 00:00", -1, {"Early", "Late"}},  // a millisecond before midnight
        {"2026-03-30 00:00", 0, {"Next"}},
        {"2026-03-30 12:00", 0, {"Next"}},
        {"2026-03-29 00:00", -1, {"Before"}},
    };
    for (const Case& c : cases) {
        const Json day = stats(local_instant(c.at) + c.shift);
        EXPECT_EQ(day["memories"], c.apps.size()) << c.at << c.shift;
        std::vector<std::string> apps;
        for (const Json& pair : day["timeByApp"]) apps.push_back(pair[0]);
        std::sort(apps.begin(), apps.end());
        std::vector<std::string> wanted = c.apps;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(apps, wanted) << c.at << c.shift;
    }
}

TEST_F(DayStats, OpenTasksOfTheWeekBeforeAndMinutesByProgram) {
    using testing::local_instant;
    const int64_t noon = local_instant("2026-03-20 12:00");
    const int64_t mail = memory("Mail", noon, 125'000);
    memory("Mail", noon + 3'600'000, 60'000);
    memory("Clock", noon + 7'200'000, 59'000);  // under a minute: not listed
    for (int i = 0; i < 45; ++i) task(mail, local_instant("2026-03-13 00:00") + i * 60'000);
    task(mail, local_instant("2026-03-12 23:59"));  // before the week
    task(mail, local_instant("2026-03-21 00:00"));  // after the day

    const Json day = stats(noon);
    EXPECT_EQ(day["memories"], 3);
    EXPECT_EQ(day["openTasks"].size(), 30u);
    EXPECT_EQ(day["openTaskCount"], 45);
    EXPECT_EQ(day["timeByApp"], Json::parse(R"([["Mail",3]])"));

    // An empty day.
    EXPECT_EQ(program_.call("day_stats", {{"ms", local_instant("2026-05-01 12:00")}}),
              R"(ok: {"memories":0,"openTasks":[],"openTaskCount":0,"timeByApp":[]})");
}

}  // namespace
}  // namespace kv::commands
