#include "engine/memory_gaps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/ask_fixture.h"
#include "json/record.h"
#include "signals/signal_state.h"
#include "store/memory_card.h"

namespace kv::engine {
namespace {

using testing::local_instant;
constexpr int64_t kDay = 86'400'000;

testing::AskMemory kept(const std::string& title, int64_t started_at) {
    testing::AskMemory m;
    m.title = title;
    m.started_at = started_at;
    return m;
}

class MemoryGaps : public ::testing::Test, public testing::AskWorld {
  protected:
    std::vector<store::MemoryGap> gaps() { return memory_gaps(state(), now); }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const store::MemoryGap& gap : gaps()) out.push_back(gap.kind);
        return out;
    }
    void open_tasks(int count, int64_t created_at) {
        const int64_t m = memory(kept("Tasks", now - 30 * kDay));
        for (int i = 0; i < count; ++i) {
            const int64_t id = task(m, fmt::format("Task {}", i));
            exec(fmt::format("UPDATE tasks SET created_at = {} WHERE id = {}", created_at, id));
        }
    }
    // A person in three kept memories of this week, none with an outcome.
    void busy_person(const std::string& name) {
        const int64_t person = entity("person", name, 3);
        for (int i = 0; i < 3; ++i)
            link(memory(kept(name + " chat", now - (i + 1) * 3'600'000)), person);
    }
    void fading(const std::string& name, int64_t mentions, int64_t last_seen) {
        const int64_t id = entity("person", name, mentions);
        exec(fmt::format("UPDATE entities SET last_seen = {} WHERE id = {}", last_seen, id));
    }
};

TEST_F(MemoryGaps, AnEmptyDatabaseHasNone) {
    EXPECT_TRUE(gaps().empty());
    EXPECT_EQ(json::to_text(gaps()), "[]");
}

TEST_F(MemoryGaps, OverdueCommitmentsAreCountedFromThree) {
    const int64_t week_ago = now - kGapWeekMs;
    open_tasks(2, week_ago - 1);
    open_tasks(5, week_ago);  // exactly a week: not overdue
    EXPECT_TRUE(gaps().empty());
    open_tasks(1, week_ago - 1);
    const auto three = gaps();
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].kind, "overdue");
    EXPECT_EQ(three[0].text,
              "3 commitments have waited more than a week. Close them or let them go.");
    EXPECT_EQ(three[0].question, "What have I promised that is more than a week old, and to whom?");
    EXPECT_FALSE(three[0].entity_id);
    open_tasks(57, week_ago - kDay);
    EXPECT_EQ(gaps()[0].text,
              "50 commitments have waited more than a week. Close them or let them go.");
}

TEST_F(MemoryGaps, PeopleOfTheWeekAndPeopleGoneQuiet) {
    busy_person("Priya Nair");
    const int64_t with_task = entity("person", "Tom Hale", 3);
    for (int i = 0; i < 3; ++i) {
        const int64_t m = memory(kept("Tom", now - (i + 1) * 3'600'000));
        link(m, with_task);
        if (i == 0) task(m, "Send Tom the file");
    }
    fading("Ola Berg", 6, local_instant("2025-02-10 09:00"));
    fading("Too Recent", 6, now - 14 * kDay + 1);
    const auto found = gaps();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, "person");
    EXPECT_EQ(
        found[0].text,
        "Priya Nair came up 3 times this week, but nothing is written down: no decision, task or "
        "fact.");
    EXPECT_EQ(found[1].kind, "quiet");
    EXPECT_EQ(found[1].text, "Ola Berg used to come up often; nothing since 10 Feb 2025.");
    EXPECT_EQ(found[1].question, "What was the last thing with Ola Berg, and is anything open?");
    EXPECT_TRUE(found[1].entity_id);
    EXPECT_NE(
        json::to_text(found).find(fmt::format(
            R"({{"kind":"quiet","text":"Ola Berg used to come up often; nothing since 10 Feb 2025.","entityId":{},)",
            *found[1].entity_id)),
        std::string::npos)
        << json::to_text(found);
}

TEST_F(MemoryGaps, TheListStopsGrowingQuietAndMeetingGaps) {
    for (const char* name : {"Ann Aa", "Ben Bb", "Cai Cc", "Dee Dd", "Eve Ee"}) busy_person(name);
    open_tasks(3, now - 2 * kGapWeekMs);
    for (const char* name : {"Fay Ff", "Gus Gg", "Hal Hh"}) fading(name, 5, now - 30 * kDay);
    testing::CalendarFolder calendar;
    state().resource_dir = calendar.resources();
    base::lock(state().settings)->calendarEnabled = true;
    calendar.behave(nlohmann::json{
        {"raw",
         nlohmann::json{{"events",
                         {{{"id", "m"},
                           {"title", "Sync"},
                           {"start", now - 3'600'000},
                           {"end", now - 300'000}}}}}
             .dump()}}.dump());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"overdue", "person", "person", "person", "person",
                                                 "person", "quiet", "quiet"}));
}

TEST_F(MemoryGaps, MeetingsThatLeftNoMemory) {
    testing::CalendarFolder calendar;
    state().resource_dir = calendar.resources();
    const auto event = [&](const std::string& id, const std::string& title, int64_t start,
                           int64_t end, bool all_day = false) {
        return nlohmann::json{
            {"id", id}, {"title", title}, {"start", start}, {"end", end}, {"allDay", all_day}};
    };
    const nlohmann::json events = {
        event("a", "Budget review", now - 3'600'000, now - 300'000),
        event("b", "Still running", now - 600'000, now + 600'000),
        event("c", "Offsite", now - 2 * kDay, now - kDay, true),
        event("d", "Old one", now - 8 * kDay, now - 8 * kDay + 3'600'000),
        event("e", "Remembered", now - 5 * 3'600'000, now - 4 * 3'600'000),
    };
    calendar.behave(nlohmann::json{{"raw", nlohmann::json{{"events", events}}.dump()}}.dump());
    memory(kept("Notes", now - 5 * 3'600'000 - 1'800'000));

    EXPECT_TRUE(gaps().empty());  // calendarEnabled is off
    base::lock(state().settings)->calendarEnabled = true;
    const auto found = gaps();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, "meeting");
    EXPECT_EQ(
        found[0].text,
        "\"Budget review\" on 2025-03-07 left no memory. Add a note while you still remember it.");
    EXPECT_EQ(found[0].question, "");
    EXPECT_FALSE(found[0].entity_id);
    EXPECT_NE(calendar.arguments().find("-168"), std::string::npos);

    // No helper: no meeting gaps, and no failure.
    state().resource_dir = std::nullopt;
    EXPECT_TRUE(gaps().empty());
}

}  // namespace
}  // namespace kv::engine
