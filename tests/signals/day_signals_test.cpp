// The day's signals: each source's features and reasons, the scoring, the thinning of near
// duplicates and the keeping of seven; and a rebuild over a real encrypted store with the
// calendar from a stand-in helper, keeping what the user pinned.
#include "signals/day_signals.h"

#include <gtest/gtest.h>

#include "engine/query_embedding.h"
#include "signals/signal_state.h"
#include "store/fact_dates.h"
#include "support/scoped_env.h"
#include "support/scoped_time_zone.h"

namespace kv::signals {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kNow = 1'741'168'800'000;  // Wednesday 2025-03-05 10:00 UTC

store::Task task(std::string text, int64_t created_at = kNow) {
    store::Task t;
    t.id = 7;
    t.memory_id = 3;
    t.activity_id = 2;
    t.text = std::move(text);
    t.created_at = created_at;
    return t;
}

store::MemoryCard card(std::string kind, std::vector<std::string> people,
                       std::vector<std::string> numbers = {}, std::string summary = "") {
    store::MemoryCard c;
    c.id = 3;
    c.activity_id = 2;
    c.kind = std::move(kind);
    c.people = std::move(people);
    c.numbers = std::move(numbers);
    c.summary = std::move(summary);
    return c;
}

TEST(DaySignals, TasksGetTheirFeaturesAndReasons) {
    testing::ScopedTimeZone utc("UTC");
    struct Case {
        const char* what;
        store::Task task;
        std::optional<store::MemoryCard> card;
        std::optional<std::string> user;
        std::map<std::string, double> features;
        std::string reason;
    };
    const Case cases[] = {
        {"due tomorrow, made today",
         task("Send the deck tomorrow"),
         std::nullopt,
         std::nullopt,
         {{"task", 1.0}, {"due", 1.0 - 1.0 / 7.0}, {"fresh", 1.0}},
         "due tomorrow"},
        {"next Wednesday is the floor",
         task("Call the bank next wednesday"),
         std::nullopt,
         std::nullopt,
         {{"task", 1.0}, {"due", 0.1}, {"fresh", 1.0}},
         "due in 7 days"},
        {"two weeks old is not fresh",
         task("Plan the offsite", kNow - 14 * kDay),
         std::nullopt,
         std::nullopt,
         {{"task", 1.0}, {"fresh", 0.0}},
         ""},
        {"a chat with only the user",
         task("Plan the offsite"),
         card("chat", {"Asha Rao"}),
         "asha",
         {{"task", 1.0}, {"waiting", 0.7}, {"fresh", 1.0}},
         "someone is waiting"},
        {"the user's name as a word, not inside another",
         task("Plan the offsite"),
         card("email", {"Joanne", "Ann"}),
         "Ann",
         {{"task", 1.0}, {"waiting", 0.7}, {"fresh", 1.0}},
         "Joanne is waiting"},
        {"no numbers, no stakes",
         task("Pay $400 to the vendor"),
         card("note", {}),
         std::nullopt,
         {{"task", 1.0}, {"fresh", 1.0}},
         ""},
        {"money with numbers",
         task("Pay the vendor"),
         card("note", {}, {"$400"}, "Invoice of $400"),
         std::nullopt,
         {{"task", 1.0}, {"stakes", 1.0}, {"fresh", 1.0}},
         "$400"},
    };
    for (const Case& c : cases) {
        const Candidate got = task_candidate(c.task, c.card, kNow, c.user);
        ASSERT_EQ(got.features.size(), c.features.size()) << c.what;
        for (const auto& [name, value] : c.features)
            EXPECT_NEAR(got.features.at(name), value, 1e-9) << c.what;
        EXPECT_EQ(reason_text(got.reasons), c.reason) << c.what;
    }
}

TEST(DaySignals, DatesEventsPeopleAndThreads) {
    testing::ScopedTimeZone utc("UTC");
    store::UpcomingDate today{kNow - 10 * kHour, "2025-03-05", "Launch", 2, 3, "mentioned"};
    const Candidate date = date_candidate(today, kNow);
    EXPECT_EQ(date.title, "Launch");
    EXPECT_EQ(date.reasons, std::vector<std::string>{"today"});
    EXPECT_NEAR(date.features.at("soon"), 1.0, 1e-9);
    store::UpcomingDate fact{kNow + 2 * kDay, "7 March", "Contract", 2, 3, "Acme · renewal"};
    EXPECT_EQ(date_candidate(fact, kNow).title, "Acme · renewal · Contract");
    EXPECT_EQ(date_candidate(fact, kNow).reasons, std::vector<std::string>{"in 2 days"});

    integrations::Event event{.id = "e",
                              .title = "Board review",
                              .start = kNow + 30 * kHour,
                              .end = 0,
                              .attendees = {"Ann", "Bo", "Cy"}};
    const auto meeting = event_candidate(event, kNow);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(reason_text(meeting->reasons), "tomorrow · with Ann, Bo");
    EXPECT_NEAR(meeting->features.at("soon"), 0.375, 1e-9);
    event.start = kNow + 20 * 60'000;
    event.attendees.clear();
    EXPECT_EQ(reason_text(event_candidate(event, kNow)->reasons), "now");
    event.all_day = true;
    EXPECT_FALSE(event_candidate(event, kNow));

    store::RecurringEntity thread{{.id = 9, .kind = "person", .name = "Dana"}, 2, 5};
    const Candidate t = thread_candidate(thread, std::nullopt);
    EXPECT_EQ(t.title, "Dana · 5 memories this week");
    EXPECT_NEAR(t.features.at("recurrence"), 0.3, 1e-9);
}

TEST(DaySignals, ScoringThinsAndKeepsSeven) {
    Weights weights = default_weights();
    const char* const titles[] = {"",
                                  "",
                                  "Water the office plants",
                                  "Book flights to Lisbon",
                                  "Renew the passport",
                                  "Order printer toner",
                                  "Fix the garden gate",
                                  "Email the landlord",
                                  "Prepare board slides"};
    std::vector<Candidate> candidates;
    for (int i = 0; i < 9; ++i) {
        Candidate c;
        c.kind = "task";
        c.title = titles[i];
        c.features = {{"task", 1.0}, {"fresh", i / 10.0}};
        c.memory_id = i + 1;
        candidates.push_back(c);
    }
    // Near duplicates of the best one: titles share most words.
    candidates[0].title = "Send the quarterly report to Dana";
    candidates[1].title = "Send Dana the quarterly report";
    candidates[1].features["fresh"] = 0.95;
    // Four reasons: the why's, added last, drops.
    candidates[8].reasons = {"due today", "Dana is waiting", "$400"};
    score_candidates(candidates, weights, {{9, 0.5}});
    EXPECT_NEAR(candidates[8].features.at("align"), 0.5, 1e-9);
    EXPECT_NEAR(candidates[8].score, 0.6 + 0.8 * 0.5 + 0.5 * 2.0, 1e-9);
    const auto kept = keep_best(candidates);
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_EQ(kept[0].reason, "due today · Dana is waiting · $400");
    EXPECT_EQ(kept[1].title, "Send Dana the quarterly report");
    for (const auto& k : kept) EXPECT_NE(k.title, "Send the quarterly report to Dana");

    // A weight of 0 silences its feature.
    weights["task"] = 0;
    std::vector<Candidate> one{candidates[2]};
    score_candidates(one, weights, {});
    EXPECT_NEAR(one[0].score, 0.5 * one[0].features.at("fresh"), 1e-9);
}

class DayRebuild : public testing::SignalState {
  protected:
    DayRebuild() { state().resource_dir = calendar_.resources(); }
    void calendar(const std::string& behaviour) {
        calendar_.behave(behaviour);
        base::lock(state().settings)->calendarEnabled = true;
    }
    std::vector<store::Signal> today() {
        auto rows = base::lock(state().store)->signals_of_day("2025-03-05");
        EXPECT_TRUE(rows) << rows.error();
        return rows ? *rows : std::vector<store::Signal>{};
    }

    testing::ScopedTimeZone utc_{"UTC"};
    testing::ScopedEnv user_{"USERNAME", "Asha"};
    testing::CalendarFolder calendar_;
};

TEST_F(DayRebuild, TasksAndCalendarEventsRankedAndPinnedRowsKept) {
    const int64_t chat = add_memory({.kind = "chat",
                                     .title = "Budget thread",
                                     .people = R"(["Asha Rao","Dana"])",
                                     .created_at = kNow - kDay,
                                     .app_name = "Slack",
                                     .started_at = kNow - kDay});
    add_task(chat, "Reply to Dana about the budget tomorrow", kNow - kDay);
    calendar(
        R"({"events": [{"id": "1", "title": "Board review", "inMinutes": 1800, "attendees": ["Ann", "Bo"]},
                            {"id": "2", "title": "Holiday", "inMinutes": 60, "allDay": true}]})");
    auto kept = rebuild_day(state(), kNow, engine::embed_query);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 2u);
    auto rows = today();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "task");
    EXPECT_EQ(rows[0].reason, "due tomorrow · Dana is waiting");
    EXPECT_EQ(rows[1].kind, "event");
    EXPECT_EQ(rows[1].title, "Board review");

    // The user pins the event; the calendar then fails: the pinned row stays, first.
    ASSERT_TRUE(base::lock(state().store)->set_signal_state(rows[1].id, "pinned"));
    calendar(R"({"raw": "not json"})");
    kept = rebuild_day(state(), kNow + kHour, engine::embed_query);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 1u);
    rows = today();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, "pinned");
    EXPECT_EQ(rows[0].title, "Board review");
    EXPECT_EQ(rows[1].kind, "task");
}

TEST_F(DayRebuild, AnEmptyDayKeepsOnlyTheUsersRows) {
    auto kept = rebuild_day(state(), kNow, engine::embed_query);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 0u);
    EXPECT_TRUE(today().empty());
}

}  // namespace
}  // namespace kv::signals
