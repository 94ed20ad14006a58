#include "engine/question_analysis.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/local_days.h"
#include "engine/recap_periods.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

int64_t at(const std::string& local) {
    return testing::local_instant(local);
}

std::string shown(const std::optional<store::TimeWindow>& window) {
    if (!window) return "none";
    return base::local_datetime(window->from) + " .. " + base::local_datetime(window->to);
}

class QuestionAnalysis : public ::testing::Test {
  protected:
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(QuestionAnalysis, KindsByTheFirstTestThatHolds) {
    struct Case {
        std::string question;
        AnswerKind kind;
        const char* why;
    };
    const Case cases[] = {
        {"Who's this?", AnswerKind::Person, "ASCII apostrophe"},
        {"Who\u2019s this?", AnswerKind::Specific, "a typographic apostrophe is no match"},
        {"  WHO IS Anna", AnswerKind::Person, "leading blanks and capitals"},
        {"Can you tell me about Acme", AnswerKind::Person, "tell me about, anywhere"},
        {"Tell me aboutAcme", AnswerKind::Specific, "\"tell me about \" ends with a blank"},
        {"What is the lower limit?", AnswerKind::Owed, "\"owe\" inside \"lower\""},
        {"Listen to the call", AnswerKind::List, "starts with \"list\""},
        {"Show a list of them", AnswerKind::List, "\" list \" with a blank each side"},
        {"What happened when we met?", AnswerKind::Story,
         "the story test runs before the when test"},
        {"When is the invoice pending?", AnswerKind::Owed, "\"pending\" before the when test"},
        {"Recap the week", AnswerKind::Summary, "starts with \"recap\""},
        {"Give me an overview of Q3", AnswerKind::Summary, "\"overview of\""},
        {"When did Ben call", AnswerKind::When, "starts with \"when\""},
        {"Remind me what day the demo is", AnswerKind::When, "\"what day\""},
        {"What is Ben's phone number", AnswerKind::Specific, "no test holds"},
        {"", AnswerKind::Specific, "empty"},
        {" \t\u3000\n", AnswerKind::Specific, "separators only"},
        {std::string("who is \xff\xfe", 9), AnswerKind::Person,
         "ill-formed UTF-8 after the prefix"},
        {std::string("\xc3(\x80 list \xe2\x82", 11), AnswerKind::List,
         "ill-formed UTF-8 around \" list \""},
    };
    for (const Case& c : cases) {
        const AnswerStyle style = answer_style(c.question, at("2026-03-15 10:00"));
        EXPECT_EQ(style.kind, c.kind) << c.why;
        EXPECT_EQ(style.hint, style_hint(c.kind)) << c.why;
        EXPECT_FALSE(style.window) << c.why;
    }
}

TEST_F(QuestionAnalysis, HintsAreTheFixedSentencesOfTheirKinds) {
    EXPECT_EQ(style_hint(AnswerKind::Specific),
              "Give the specific answer first (exact number, date or name), then one sentence of "
              "context.");
    EXPECT_TRUE(style_hint(AnswerKind::Owed)
                    .starts_with("\"Owe\", \"pending\" and \"follow up\" mean commitments"));
    EXPECT_TRUE(style_hint(AnswerKind::Owed).ends_with("say when nothing is pending."));
    EXPECT_TRUE(style_hint(AnswerKind::List)
                    .ends_with("Be complete across the memories given, no padding."));
}

TEST_F(QuestionAnalysis, WindowsOfTimePhrasesInBerlin) {
    struct Case {
        std::string question;
        std::string now;
        std::string window;  // local "from .. to", or "none"
        const char* why;
    };
    // 15 March 2026 is a Sunday, 16 and 30 March are Mondays; the clocks went forward on 29 March.
    const Case cases[] = {
        {"what did i do this month?", "2026-03-15 10:00", "2026-03-01 00:00 .. 2026-03-16 00:00",
         "this month"},
        {"what did i do last month", "2026-03-15 10:00", "2026-02-01 00:00 .. 2026-03-01 00:00",
         "last month"},
        {"what did i do last month", "2026-01-10 10:00", "2025-12-01 00:00 .. 2026-01-01 00:00",
         "December of the year before"},
        {"what did i spend this year", "2026-03-15 10:00", "2026-01-01 00:00 .. 2026-03-16 00:00",
         "this year"},
        {"what did i spend last month on the yearly plan?", "2026-03-15 10:00",
         "2025-01-01 00:00 .. 2026-01-01 00:00",
         "\"year\" inside \"yearly\" makes the unit a year"},
        {"what did i do today, and last month?", "2026-03-15 10:00",
         "2026-02-01 00:00 .. 2026-03-01 00:00", "the year and month rule comes first"},
        {"what did i do yesterday", "2026-03-15 10:00", "2026-03-14 00:00 .. 2026-03-15 00:00",
         "yesterday"},
        {"how was this afternoon", "2026-03-15 10:00", "2026-03-15 00:00 .. 2026-03-16 00:00",
         "this afternoon"},
        {"who called last night", "2026-03-16 02:00", "2026-03-15 17:00 .. 2026-03-16 04:00",
         "last night at 02:00"},
        {"what did i do this week", "2026-03-16 10:00", "2026-03-16 00:00 .. 2026-03-17 00:00",
         "this week on a Monday"},
        {"what did i do this week", "2026-03-15 10:00", "2026-03-09 00:00 .. 2026-03-16 00:00",
         "this week on a Sunday"},
        {"what did i do last week", "2026-03-16 10:00", "2026-03-09 00:00 .. 2026-03-16 00:00",
         "last week"},
        {"what did i do on monday", "2026-03-16 10:00", "2026-03-09 00:00 .. 2026-03-10 00:00",
         "asked on a Monday: the Monday before"},
        {"anything from last friday", "2026-03-16 10:00", "2026-03-13 00:00 .. 2026-03-14 00:00",
         "last friday"},
        {"sunday's notes", "2026-03-16 10:00", "2026-03-15 00:00 .. 2026-03-16 00:00", "{}'s"},
        {"what happened in december?", "2026-03-15 10:00", "2025-12-01 00:00 .. 2026-01-01 00:00",
         "a later month is last year's"},
        {"what happened in march", "2026-03-15 10:00", "2026-03-01 00:00 .. 2026-04-01 00:00",
         "the current month, whole"},
        {"bills during july", "2026-03-15 10:00", "2025-07-01 00:00 .. 2025-08-01 00:00", "during"},
        {"what did i do 3 days ago", "2026-03-15 10:00", "2026-03-12 00:00 .. 2026-03-13 00:00",
         "a whole local day"},
        {"what did i do 3 days ago?", "2026-03-15 10:00", "none", "\"ago?\" is not \"ago\""},
        {"notes from +2 weeks ago", "2026-03-15 10:00", "2026-03-01 00:00 .. 2026-03-08 00:00",
         "signed N, weeks"},
        {"what was 1 month ago", "2026-03-15 10:00", "2026-02-13 00:00 .. 2026-03-15 00:00",
         "a month is 30 days"},
        {"show the last 3 days, please", "2026-03-15 10:00", "2026-03-12 10:00 .. 2026-03-16 00:00",
         "a trailing comma on the unit"},
        {"the last 3 days?", "2026-03-15 10:00", "none", "question mark on the unit"},
        {"the last three days", "2026-03-15 10:00", "none", "a number in words"},
        {"mail in the past 2 hours", "2026-03-15 10:00", "2026-03-15 08:00 .. 2026-03-16 00:00",
         "past N hours"},
        {"last 2 days.", "2026-03-15 10:00", "none", "a full stop stops the unit"},
        {"ten days ago or 3 days ago then last 2 days", "2026-03-15 10:00",
         "2026-03-12 00:00 .. 2026-03-13 00:00",
         "a word that is no number does not stop the scan; the first fit wins"},
        {"99999999999 weeks ago", "2026-03-15 10:00", "none", "N times a week overflows 64 bits"},
        {"the last 9999999999999 hours", "2026-03-15 10:00", "none",
         "N times an hour overflows 64 bits"},
        {"99999999999999999999 days ago", "2026-03-15 10:00", "none", "N itself does not fit"},
        {"what is the plan", "2026-03-15 10:00", "none", "no time phrase"},
        {"", "2026-03-15 10:00", "none", "empty"},
        // Local days across the change to summer time on Sunday 29 March.
        {"what did i do yesterday", "2026-03-30 10:00", "2026-03-29 00:00 .. 2026-03-30 00:00",
         "yesterday spans 23 hours"},
        {"what did i do 1 day ago", "2026-03-30 00:30", "2026-03-29 00:00 .. 2026-03-30 00:00",
         "the day before, also half an hour after midnight"},
        {"what did i do last week", "2026-03-30 10:00", "2026-03-23 00:00 .. 2026-03-30 00:00",
         "weeks start at local midnights"},
        {"the last 2 days", "2026-03-30 10:00", "2026-03-28 09:00 .. 2026-03-31 00:00",
         "N days back keep their length: 48 hours"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(time_window(c.question, at(c.now))), c.window)
            << c.why << ": " << c.question;
    }
}

TEST_F(QuestionAnalysis, YesterdayOnThe30thOfMarchIs23Hours) {
    const auto window = answer_style("What did I do YESTERDAY?", at("2026-03-30 12:00")).window;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->from, at("2026-03-29 00:00"));
    EXPECT_EQ(window->to, at("2026-03-30 00:00"));
    EXPECT_EQ(window->to - window->from, 23 * kHour);
}

TEST_F(QuestionAnalysis, LastNightKeepsItsElevenHoursAcrossTheChange) {
    const auto window =
        time_window("last night", at("2026-03-29 02:30"));  // 02:30 does not exist: 03:30
    ASSERT_TRUE(window);
    EXPECT_EQ(window->from, at("2026-03-29 00:00") - 7 * kHour);
    EXPECT_EQ(window->to - window->from, 11 * kHour);
}

TEST_F(QuestionAnalysis, ConstraintsOfAQuestion) {
    const int64_t now = at("2026-03-15 10:00");
    struct Case {
        std::string question;
        std::string phrase;
        bool amount;
        bool window;
    };
    const Case cases[] = {
        {"How much did I spend today and last month?", "today", true, true},
        {"What did I PAY yesterday", "yesterday", true, true},
        {"How long was the call tonight", "tonight", true, false},
        {"Plans for this week", "this week", false, true},
        {"Who is Anna", "", false, false},
        {"what was the total in march", "", true, true},
    };
    for (const Case& c : cases) {
        const QuestionConstraints constraints =
            question_constraints(c.question, now, {"Anna", "Ben"});
        EXPECT_EQ(constraints.phrase, c.phrase) << c.question;
        EXPECT_EQ(constraints.amount, c.amount) << c.question;
        EXPECT_EQ(constraints.window.has_value(), c.window) << c.question;
        EXPECT_EQ(constraints.people, (std::vector<std::string>{"Anna", "Ben"}));
        EXPECT_TRUE(constraints.stated.empty());
    }
    EXPECT_EQ(shown(question_constraints("Today and LAST MONTH", now, {}).window),
              "2026-02-01 00:00 .. 2026-03-01 00:00");
}

TEST_F(QuestionAnalysis, LocalMidnightsWeekdaysDatesAndMonthStarts) {
    EXPECT_EQ(local_midnight(at("2026-03-30 12:00")), at("2026-03-30 00:00"));
    EXPECT_EQ(local_midnight(at("2026-03-30 00:00")), at("2026-03-30 00:00"));
    EXPECT_EQ(local_midnight(at("2026-03-30 00:00") - 1), at("2026-03-29 00:00"));
    EXPECT_EQ(local_weekday(at("2026-03-16 10:00")), 0);
    EXPECT_EQ(local_weekday(at("2026-03-15 23:59")), 6);
    EXPECT_EQ(local_date_ms(2026, 3, 29), at("2026-03-29 00:00"));
    EXPECT_EQ(local_date_ms(2026, 3, 30) - local_date_ms(2026, 3, 29), 23 * kHour);
    EXPECT_EQ(local_date_ms(2026, 13, 1), at("2027-01-01 00:00"));
    EXPECT_EQ(local_date_ms(2026, 3, 0), at("2026-02-28 00:00"));
    EXPECT_EQ(month_period(at("2026-03-30 10:00"))->start, at("2026-03-01 00:00"));
    EXPECT_EQ(local_day_number(at("2026-03-30 00:30")) - local_day_number(at("2026-03-29 23:30")),
              1);
    {
        testing::ScopedTimeZone utc("UTC0");
        EXPECT_EQ(local_weekday(0), 3);  // 1 January 1970 was a Thursday
        EXPECT_EQ(local_date_ms(1970, 1, 2), kDay);
        EXPECT_EQ(local_midnight(-1), 0);  // whole seconds toward zero, as local days cut them
    }
    {
        // The clocks went from 00:00 straight to 01:00 on 4 November 2018.
        testing::ScopedTimeZone sao_paulo("America/Sao_Paulo");
        EXPECT_EQ(local_date_ms(2018, 11, 4), at("2018-11-04 01:00"));
        EXPECT_EQ(local_midnight(at("2018-11-04 15:00")), at("2018-11-04 01:00"));
        EXPECT_EQ(shown(time_window("yesterday", at("2018-11-05 09:00"))),
                  "2018-11-04 01:00 .. 2018-11-05 00:00");
    }
}

}  // namespace
}  // namespace kv::engine
