#include "engine/daily_brief.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/writer_world.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

using testing::local_instant;

TEST(BriefDue, TimesAndWindows) {
    struct Case {
        std::string time;
        int64_t minute;
        bool due;
    };
    const Case cases[] = {
        {"07:00", 7 * 60, true},
        {"07:00", 8 * 60 + 29, true},
        {"07:00", 8 * 60 + 30, false},
        {"07:00", 6 * 60 + 59, false},
        {"7:5", 7 * 60 + 5, true},
        {"7:5", 7 * 60 + 4, false},
        {"+7:05", 7 * 60 + 5, true},
        {"-1:30", 0, true},  // set minute -30: due from midnight to 00:59
        {"-1:30", 59, true},
        {"-1:30", 60, false},
        {"25:00", 23 * 60 + 59, false},
        {"07.00", 7 * 60, false},
        {"seven", 7 * 60, false},
        {"07:00:00", 7 * 60, false},
        {"", 7 * 60, false},
        {":", 0, false},
        {"+:00", 0, false},
        {"07: 00", 7 * 60, false},
        {"12345678901234567890:00", 0, false},  // an hour of 20 digits overflows: never due
        {"153722867280912930:00", 0, false},    // fits, but times 60 overflows
        {"0:9223372036854775800", 0, false},    // the minute fits, the window's end does not
    };
    for (const Case& c : cases)
        EXPECT_EQ(brief_due(c.minute, c.time), c.due) << c.time << " at " << c.minute;
}

TEST(BriefLead, UpToTheFirstStopOrLineBreak) {
    EXPECT_EQ(brief_lead("  It went well. More."), "It went well");
    EXPECT_EQ(brief_lead("You spent 2.5 hours"), "You spent 2");
    EXPECT_EQ(brief_lead("First line\nSecond."), "First line");
    EXPECT_EQ(brief_lead(std::string(200, 'x')), std::string(160, 'x'));
    std::vector<std::string> lines{"b"};
    prepend(lines, "a");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

store::Signal ranked(int64_t rank, std::string state) {
    store::Signal s;
    s.rank = rank;
    s.state = std::move(state);
    return s;
}

TEST(WithoutNoise, TopThreeThatAreNotNoise) {
    const std::vector<store::Signal> signals = {ranked(1, "open"), ranked(2, "noise"),
                                                ranked(3, "done"), ranked(4, "pinned")};
    const auto kept = without_noise(signals);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->rank, 1);
    EXPECT_EQ(kept[1]->rank, 3);
}

struct Announced {
    std::string title;
    std::string body;
    std::string kind;
    std::vector<std::string> lines;
};

class DailyBrief : public ::testing::Test, public testing::WriterWorld {
  protected:
    void SetUp() override {
        forget_last_brief();
        out.notify = [this](std::string_view title, std::string_view body) {
            notes.push_back({std::string(title), std::string(body), "", {}});
        };
        out.notch = [this](std::string_view kind, std::string_view title,
                           const std::vector<std::string>& lines) {
            cards.push_back({std::string(title), "", std::string(kind), lines});
        };
    }
    void TearDown() override { forget_last_brief(); }

    bool brief() { return daily_brief(state(), writer, out); }
    void signal(const std::string& day, int64_t rank, const std::string& state_,
                const std::string& title, const std::string& reason = "") {
        exec(
            fmt::format("INSERT INTO signals(day, kind, ref_id, activity_id, title, reason, score, "
                        "rank, state, "
                        "features, created_at) VALUES ('{}', 'task', {}, 0, '{}', '{}', 1.0, {}, "
                        "'{}', '{{}}', 1)",
                        day, 1000 + rank, title, reason, rank, state_));
    }

    BriefOutlets out;
    std::vector<Announced> notes;
    std::vector<Announced> cards;
};

TEST_F(DailyBrief, MorningWithYesterdayStoredMakesNoRequestAndShowsItsLines) {
    now = local_instant("2025-03-07 07:10");
    put_row("2025-03-06", "Busy day with the tender [1].\n\nYou met Priya.\nThird line.",
            local_instant("2025-03-07 06:00"));
    signal("2025-03-07", 1, "pinned", "Send the tender", "due today");
    signal("2025-03-07", 2, "pinned", "Call Priya");
    const int64_t old = memory_for("Old", local_instant("2025-02-20 10:00"));
    task_at(old, "Renew the licence", local_instant("2025-02-27 10:00"));  // eight days ago
    task_at(old, "Recent thing", local_instant("2025-03-01 10:00"));       // six days ago
    const int64_t ola = entity("person", "Ola Berg", 6);
    exec(fmt::format("UPDATE entities SET last_seen = {} WHERE id = {}",
                     local_instant("2025-02-10 09:00"), ola));

    ASSERT_TRUE(brief());
    EXPECT_TRUE(chats().empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Your morning brief");
    EXPECT_EQ(notes[0].body,
              "Busy day with the tender [1]. Past a week, still open: Renew the licence");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].kind, "brief");
    EXPECT_EQ(cards[0].title, "Your morning brief");
    ASSERT_EQ(cards[0].lines.size(), 5u);
    // The rebuild ranks the open tasks after the pinned signals: the third thing is one of them.
    EXPECT_TRUE(cards[0].lines[0].starts_with(
        "Three things: 1. Send the tender (due today)  2. Call Priya  3. "))
        << cards[0].lines[0];
    EXPECT_EQ(cards[0].lines[1], "Busy day with the tender [1].");
    EXPECT_EQ(cards[0].lines[2], "You met Priya.");
    EXPECT_EQ(cards[0].lines[3], "Past a week, still open: Renew the licence");
    EXPECT_EQ(cards[0].lines[4], "Gone quiet: Ola Berg (10 Feb 2025)");
    EXPECT_EQ(row("2025-03-06")->text,
              "Busy day with the tender [1].\n\nYou met Priya.\nThird line.");

    // Once a day.
    now += 60'000;
    EXPECT_FALSE(brief());
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(DailyBrief, EveningCountsWhatMovedAndWritesTodayAnew) {
    now = local_instant("2025-03-07 19:30");
    memory_for("Budget call", local_instant("2025-03-07 09:00"));
    put_row("2025-03-07", "Old text.", local_instant("2025-03-07 12:00"));
    signal("2025-03-07", 1, "done", "Send the tender");
    signal("2025-03-07", 2, "open", "Call Priya");
    signal("2025-03-07", 3, "pinned", "Book the room");
    signal("2025-03-07", 4, "noise", "Newsletter");
    answer({"A good day."});
    ASSERT_TRUE(brief());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Your day so far");
    EXPECT_EQ(notes[0].body,
              "What moved: 1 of 3 things done. Open Kovalune \u2192 Today for the rest.");
    EXPECT_EQ(cards[0].lines,
              (std::vector<std::string>{"What moved: 1 of 3 things done.", "A good day."}));
    EXPECT_EQ(row("2025-03-07")->text, "A good day.");
    EXPECT_EQ(chats().size(), 1u);
    now += 600'000;
    EXPECT_FALSE(brief());
    EXPECT_EQ(chats().size(), 1u);
}

TEST_F(DailyBrief, AnEveningOnAQuietDayEndsWithTheClosingSentence) {
    now = local_instant("2025-03-07 19:00");
    ASSERT_TRUE(brief());
    EXPECT_EQ(notes[0].body,
              "A quiet day: nothing was captured. Open Kovalune \u2192 Today for the rest.");
    EXPECT_EQ(row("2025-03-07")->text, kQuietDay);
}

TEST_F(DailyBrief, AFailureIsLoggedAndNotTriedAgainThatDay) {
    testing::LogCapture log;
    now = local_instant("2025-03-07 07:00");
    memory_for("Budget call", local_instant("2025-03-06 09:00"));
    target_error = "This needs the bundled model runtime";
    EXPECT_FALSE(brief());
    EXPECT_EQ(log.matching("brief: This needs the bundled model runtime").size(), 1u);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(cards.empty());
    target_error.clear();
    now += 600'000;
    EXPECT_FALSE(brief());
    EXPECT_TRUE(notes.empty());
}

TEST_F(DailyBrief, WhichBriefFires) {
    // Morning 18:45, evening 19:00, at 19:10: the morning first, the evening in a later pass.
    base::lock(state().settings)->morningBriefAt = "18:45";
    now = local_instant("2025-03-07 19:10");
    ASSERT_TRUE(brief());
    EXPECT_EQ(notes.back().title, "Your morning brief");
    ASSERT_TRUE(brief());
    EXPECT_EQ(notes.back().title, "Your day so far");
    EXPECT_FALSE(brief());

    // Evening at 06:00 and morning at 07:00: after the evening, no morning that day.
    forget_last_brief();
    notes.clear();
    {
        auto settings = base::lock(state().settings);
        settings->eveningBriefAt = "06:00";
        settings->morningBriefAt = "07:00";
    }
    now = local_instant("2025-03-08 06:00");
    ASSERT_TRUE(brief());
    now = local_instant("2025-03-08 07:00");
    EXPECT_FALSE(brief());
    EXPECT_EQ(notes.size(), 1u);

    // Started after the window: nothing; an empty time is off.
    forget_last_brief();
    base::lock(state().settings)->eveningBriefAt = "19:00";
    now = local_instant("2025-03-08 20:31");
    EXPECT_FALSE(brief());
    base::lock(state().settings)->morningBriefAt = "";
    now = local_instant("2025-03-08 07:10");
    EXPECT_FALSE(brief());
}

TEST_F(DailyBrief, TwoStartsOnOneEveningSendOneEveningBrief) {
    now = local_instant("2025-03-07 19:05");
    memory_for("Budget call", local_instant("2025-03-07 09:00"));
    answer({"A good day."});
    ASSERT_TRUE(brief());
    EXPECT_EQ(chats().size(), 1u);

    // The program ends and starts again over the same database, twice in the evening's window.
    for (const char* later : {"2025-03-07 19:07", "2025-03-07 19:15"}) {
        forget_last_brief();
        const std::unique_ptr<state::AppState> next_run = reopened();
        ASSERT_TRUE(next_run);
        now = local_instant(later);
        EXPECT_FALSE(daily_brief(*next_run, writer, out)) << later;
    }
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(chats().size(), 1u);  // today's briefing was not written again either

    // The next day has its own briefs; a morning brief started in an earlier run of the same
    // day counts too, and so does an evening one for the morning.
    forget_last_brief();
    now = local_instant("2025-03-08 07:10");
    ASSERT_TRUE(brief());
    EXPECT_EQ(notes.back().title, "Your morning brief");
    forget_last_brief();
    now = local_instant("2025-03-08 07:40");
    EXPECT_FALSE(brief());
    EXPECT_EQ(notes.size(), 2u);
}

// The brief's times are read on the wall clock, also on the days the clocks change: in Berlin
// 07:00 comes 6 hours after midnight on 29 March 2026 and 8 hours after it on 25 October 2026.
TEST_F(DailyBrief, TheMorningBriefFollowsTheWallClockOnTheDaysTheClocksChange) {
    struct Case {
        const char* at;
        bool fires;
    };
    const Case cases[] = {
        {"2026-03-29 06:59", false}, {"2026-03-29 07:00", true},  {"2026-03-29 08:29", true},
        {"2026-03-29 08:30", false}, {"2026-10-25 06:00", false}, {"2026-10-25 06:59", false},
        {"2026-10-25 07:00", true},  {"2026-10-25 08:29", true},  {"2026-10-25 08:30", false},
    };
    base::lock(state().settings)->eveningBriefAt = "";
    for (const Case& c : cases) {
        forget_last_brief();
        exec("DELETE FROM settings WHERE key LIKE 'sent:%'");
        notes.clear();
        now = local_instant(c.at);
        EXPECT_EQ(brief(), c.fires) << c.at;
        EXPECT_EQ(notes.size(), c.fires ? 1u : 0u) << c.at;
    }
}

}  // namespace
}  // namespace kv::engine
