#include "engine/person_reminders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/answer_cache.h"
#include "engine/writer_world.h"
#include "integrations/calendar.h"
#include "signals/signal_state.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using testing::local_instant;

struct Shown {
    std::string title;
    std::string body;
    std::vector<std::string> lines;
};

class PersonReminders : public ::testing::Test, public testing::WriterWorld {
  protected:
    void SetUp() override {
        forget_person_reminders();
        forget_ask_memory();
        state().resource_dir = calendar.resources();
        base::lock(state().settings)->calendarEnabled = true;
        out.notify = [this](std::string_view title, std::string_view body) {
            notes.push_back({std::string(title), std::string(body), {}});
        };
        out.notch = [this](std::string_view kind, std::string_view title,
                           const std::vector<std::string>& lines) {
            EXPECT_EQ(kind, "reminder");
            cards.push_back({std::string(title), "", lines});
        };
    }
    void TearDown() override {
        forget_person_reminders();
        forget_ask_memory();
    }
    void events(const std::vector<nlohmann::json>& list) {
        calendar.behave(
            nlohmann::json{{"raw", nlohmann::json{{"events", nlohmann::json(list)}}.dump()}}
                .dump());
    }
    static nlohmann::json event(const std::string& id, const std::string& title, int64_t start,
                                std::vector<std::string> attendees = {},
                                const std::string& question = "", bool all_day = false) {
        return {{"id", id},
                {"title", title},
                {"start", start},
                {"end", start + 1'800'000},
                {"allDay", all_day},
                {"attendees", attendees},
                {"question", question}};
    }
    void pass() { person_reminders(state(), writer, AskWorld::env, out); }
    void next_minute() { steady += std::chrono::seconds(60); }

    testing::CalendarFolder calendar;
    BriefOutlets out;
    std::vector<Shown> notes;
    std::vector<Shown> cards;
};

TEST_F(PersonReminders, LeadTimesFromFiveMinutesToUnderTwentyOne) {
    events({event("a", "Too soon", now + 299'000), event("b", "Five", now + 300'000),
            event("c", "Twenty", now + 20 * 60'000 + 59'000),
            event("d", "Later", now + 21 * 60'000),
            event("e", "All day", now + 600'000, {}, "", true)});
    pass();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].title, "Five in 5 min");
    EXPECT_EQ(notes[1].title, "Twenty in 20 min");
    // No attendees: the meeting line and the hint; the body is the hint alone.
    EXPECT_EQ(cards[0].lines,
              (std::vector<std::string>{"Five.", "Open Kovalune \u2192 Today \u2192 Prepare."}));
    EXPECT_EQ(notes[0].body, "Open Kovalune \u2192 Today \u2192 Prepare.");

    // Within the minute nothing runs; a minute later the events already reminded are not
    // reminded again, and the later one has come within 20 minutes.
    pass();
    EXPECT_EQ(notes.size(), 2u);
    next_minute();
    now += 60'000;
    pass();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].title, "Later in 20 min");
    // Off in the Settings: nothing.
    forget_person_reminders();
    base::lock(state().settings)->meetingNotifications = false;
    pass();
    EXPECT_EQ(notes.size(), 3u);
}

TEST_F(PersonReminders, WhatIsOwedToTheFirstThreeAttendees) {
    const int64_t priya = entity("person", "Priya Nair", 5);
    const int64_t tom = entity("person", "Tom Hale", 5);
    const int64_t dan = entity("person", "Dan Fourth", 5);
    const int64_t m1 = memory_for("Tender call with Priya", local_instant("2025-03-06 10:00"));
    link(m1, priya);
    task(m1, "Send Priya the revised tender " + std::string(100, 'x'));
    task(m1, "Book the room");
    task(m1, "Third task");
    const int64_t m2 = memory_for("Dan's memo", local_instant("2025-03-05 10:00"));
    link(m2, dan);
    task(m2, "Reply to Dan");
    (void)tom;
    events({event("m", "Budget sync", now + 600'000,
                  {"priya@example.com", "@x.com", "Nobody Known", "Dan Fourth"})});
    pass();
    ASSERT_EQ(cards.size(), 1u);
    const std::vector<std::string>& lines = cards[0].lines;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Budget sync with priya@example.com, @x.com, Nobody Known.");
    EXPECT_EQ(lines[1].rfind("You owe Priya Nair: Send Priya the revised tender ", 0), 0u)
        << lines[1];
    EXPECT_EQ(base::char_count(lines[1]), std::string("You owe Priya Nair: ").size() + 90);
    EXPECT_TRUE(lines[2].starts_with("You owe Priya Nair: ")) << lines[2];
    EXPECT_EQ(lines[3], "Last with Priya Nair (yesterday 10:00): Tender call with Priya");
    EXPECT_EQ(notes[0].title, "Budget sync in 10 min");
    EXPECT_EQ(notes[0].body, lines[1] + " \u00B7 " + lines[2]);
}

TEST_F(PersonReminders, ThePreparationQuestionIsAnsweredIntoTheCache) {
    memory_for("Budget plan", local_instant("2025-03-06 10:00"));
    answer({"Prepared answer."});
    events({event("q", "Budget sync", now + 600'000)});
    // The calendar offers every upcoming event with its preparation question.
    integrations::Event offered;
    offered.title = "Budget sync";
    const std::string question = integrations::event_question(offered);
    pass();
    const auto cached = cached_answer(question, now);
    ASSERT_TRUE(cached) << question;
    EXPECT_EQ(cached->answer, "Prepared answer.");
    const size_t asked = chats().size();
    EXPECT_GE(asked, 1u);

    // An answer already cached is not asked again.
    forget_person_reminders();
    forget_ask_memory();
    cache_answer(question, "Kept.", {}, now);
    pass();
    EXPECT_EQ(chats().size(), asked);
    EXPECT_EQ(cached_answer(question, now)->answer, "Kept.");
}

// An event's title says who meets whom about what: the reminder and the preparation are logged
// without it.
TEST_F(PersonReminders, TheLogHoldsNoEventTitle) {
    memory_for("Budget plan", local_instant("2025-03-06 10:00"));
    answer({"Prepared answer."});
    events({event("q", "Divorce lawyer with Sam", now + 600'000, {"sam@example.com"},
                  "What do I know about the divorce lawyer?")});
    testing::LogCapture log;
    pass();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(
        log.matching("meeting: "),
        (std::vector<std::string>{"meeting: notified (10 min)", "meeting: prep ready (10 min)"}));
    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find("Divorce"), std::string::npos) << message;
        EXPECT_EQ(message.find("divorce"), std::string::npos) << message;
    }
}

TEST_F(PersonReminders, ACalendarErrorEndsThePassSilently) {
    calendar.behave(R"({"error": "no access"})");
    pass();
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(cards.empty());
}

}  // namespace
}  // namespace kv::engine
