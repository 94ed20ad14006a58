#include "engine/prompt_pieces.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_state.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

constexpr int64_t kDay = 86'400'000;

int64_t at(const std::string& local) {
    return testing::local_instant(local);
}

const std::string kEnd =
    ". If the sources hold nothing that satisfies these, the first sentence says so.";
const std::string kShortRule =
    "a total for a longer period (annual, monthly), an old balance or a plan is not what happened "
    "in the window";
const std::string kMonthlyRule = "a monthly total for this month is exactly what is asked";
const std::string kAnnualRule =
    "an annual or year-to-date total for this year is exactly what is asked";
const std::string kAmount =
    "it asks for an amount or count: give the figure a source states for what was asked, naming "
    "what it covers "
    "and its date; if the only figures are for a different period or thing, say so first and then "
    "name them.";
const std::string kManyDays =
    " The window spans many days: when a source states a total for that span (an annual or monthly "
    "spending "
    "figure), lead with it and mention single orders after; otherwise list the individual amounts "
    "with their "
    "dates and give their sum, saying it is the sum of what was captured.";

class PromptPieces : public ::testing::Test {
  protected:
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
};

QuestionConstraints windowed(int64_t from, int64_t to, std::string phrase = "",
                             bool amount = false) {
    QuestionConstraints c;
    c.window = store::TimeWindow{from, to};
    c.phrase = std::move(phrase);
    c.amount = amount;
    return c;
}

TEST_F(PromptPieces, ConstraintsTextByteForByte) {
    const int64_t d = at("2026-01-10 00:00");
    struct Case {
        QuestionConstraints constraints;
        std::string text;
        const char* why;
    };
    QuestionConstraints people;
    people.people = {"Anna", "Ben"};
    QuestionConstraints three = people;
    three.people.push_back("Chris");
    QuestionConstraints stated;
    stated.stated = {"\u20ac4,200 in total", "paid on 3 March"};
    QuestionConstraints amount_only;
    amount_only.amount = true;
    const Case cases[] = {
        {QuestionConstraints{}, "", "nothing constrains it: no line at all"},
        {windowed(d, d + 25 * kDay - 1, "this month"),
         "CONSTRAINTS: the time window is this month (2026-01-10 to 2026-02-03): only what "
         "happened or was "
         "recorded inside it counts; " +
             kShortRule + kEnd,
         "just under 25 days"},
        {windowed(d, d + 25 * kDay, "this month"),
         "CONSTRAINTS: the time window is this month (2026-01-10 to 2026-02-03): only what "
         "happened or was "
         "recorded inside it counts; " +
             kMonthlyRule + kEnd,
         "exactly 25 days: the monthly rule"},
        {windowed(d, d + 180 * kDay, "this year"),
         "CONSTRAINTS: the time window is this year (2026-01-10 to 2026-07-09): only what happened "
         "or was "
         "recorded inside it counts; " +
             kAnnualRule + kEnd,
         "180 days: the annual rule; the last day is the local day of the last millisecond, in "
         "summer time"},
        {windowed(at("2026-03-01 00:00"), at("2026-04-01 00:00")),
         "CONSTRAINTS: the time window is as stated (2026-03-01 to 2026-03-31): only what happened "
         "or was "
         "recorded inside it counts; " +
             kMonthlyRule + kEnd,
         "in march, from the word scan: as stated"},
        {windowed(d, d + 2 * kDay, "", true),
         "CONSTRAINTS: the time window is as stated (2026-01-10 to 2026-01-11): only what happened "
         "or was "
         "recorded inside it counts; " +
             kShortRule + "; " + kAmount + kEnd,
         "exactly two days: no note on many days"},
        {windowed(d, d + 2 * kDay + 1, "", true),
         "CONSTRAINTS: the time window is as stated (2026-01-10 to 2026-01-12): only what happened "
         "or was "
         "recorded inside it counts; " +
             kShortRule + "; " + kAmount + kManyDays + kEnd,
         "two days and a millisecond"},
        {amount_only, "CONSTRAINTS: " + kAmount + kEnd, "the amount flag without a window"},
        {people,
         "CONSTRAINTS: it is about Anna and Ben: only what they said, did or were told counts, not "
         "what others "
         "did" +
             kEnd,
         "two people"},
        {three,
         "CONSTRAINTS: it is about Anna and Ben and Chris: only what they said, did or were told "
         "counts, not what "
         "others did" +
             kEnd,
         "three people"},
        {stated,
         "CONSTRAINTS: the sources state the answer outright: \u20ac4,200 in total \u00b7 paid on "
         "3 March. The "
         "first sentence gives exactly this figure or fact with its citation; other amounts "
         "(single orders, "
         "invoices, parts) come after it, if at all" +
             kEnd,
         "stated texts"},
    };
    for (const Case& c : cases) EXPECT_EQ(constraints_text(c.constraints), c.text) << c.why;
}

TEST_F(PromptPieces, AllFourClausesInOrder) {
    QuestionConstraints c =
        windowed(at("2026-03-29 00:00"), at("2026-03-30 00:00"), "yesterday", true);
    c.people = {"Anna"};
    c.stated = {"\u20ac90"};
    EXPECT_EQ(constraints_text(c),
              "CONSTRAINTS: the time window is yesterday (2026-03-29 to 2026-03-29): only what "
              "happened or was "
              "recorded inside it counts; " +
                  kShortRule +
                  "; it is about Anna: only what they said, did or were told counts, not what "
                  "others did; " +
                  kAmount +
                  "; the sources state the answer outright: \u20ac90. The first sentence gives "
                  "exactly this figure "
                  "or fact with its citation; other amounts (single orders, invoices, parts) come "
                  "after it, if at "
                  "all" +
                  kEnd);
}

TEST_F(PromptPieces, WhenLabels) {
    struct Case {
        std::string instant;
        std::string now;
        std::string label;
    };
    const Case cases[] = {
        {"2026-04-15 18:30", "2026-04-15 10:00", "today 18:30"},
        {"2026-04-15 00:00", "2026-04-15 23:59", "today 00:00"},
        {"2026-04-14 23:59", "2026-04-15 00:01", "yesterday 23:59"},
        {"2026-04-13 09:05", "2026-04-15 10:00", "Mon 13 Apr 2026 09:05"},
        {"2026-04-09 23:00", "2026-04-15 10:00", "Thu 9 Apr 2026 23:00"},
        {"2026-04-08 12:00", "2026-04-15 10:00", "8 Apr 2026"},
        {"2026-04-12 10:00", "2026-04-10 10:00", "12 Apr 2026"},
        {"2026-04-10 10:05", "2026-04-10 10:00", "today 10:05"},
        {"2025-12-31 08:00", "2026-01-02 08:00", "Wed 31 Dec 2025 08:00"},
        // Days by each instant's own offset across the change to summer time.
        {"2026-03-29 00:30", "2026-03-30 00:30", "yesterday 00:30"},
        {"2026-03-28 23:30", "2026-03-30 00:30", "Sat 28 Mar 2026 23:30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(when_label(at(c.instant), at(c.now)), c.label) << c.instant;
}

TEST_F(PromptPieces, MonthDayLabels) {
    struct Case {
        std::string day;
        std::string label;
    };
    const Case cases[] = {
        {"2026-03-05", "5 Mar 2026"},  {"2026-12-31", "31 Dec 2026"},
        {"0999-01-10", "10 Jan 0999"}, {"10000-01-01", "1 Jan 10000"},
        {"2026-13-01", "2026-13-01"},  {"2026-00-01", "2026-00-01"},
        {"2026-3-5", "2026-3-5"},      {"", ""},
        {"garbage!!", "garbage!!"},
    };
    for (const Case& c : cases) EXPECT_EQ(month_day_label(c.day), c.label) << c.day;
}

class ConversationHistory : public ::testing::Test {
  protected:
    int64_t conversation(const std::vector<std::pair<std::string, std::string>>& messages) {
        auto store = base::lock(engine_.state().store);
        auto id = store->new_conversation("history", 1);
        EXPECT_TRUE(id) << id.error();
        int64_t at = 2;
        for (const auto& [role, content] : messages)
            EXPECT_TRUE(store->add_message(*id, role, content, "[]", at++));
        return *id;
    }
    std::vector<AskTurn> history(int64_t id) { return conversation_history(engine_.state(), id); }

    testing::EngineState engine_;
};

TEST_F(ConversationHistory, TurnsPairEachQuestionWithTheAnswerAfterIt) {
    EXPECT_EQ(history(conversation({{"user", "q1"}, {"user", "q2"}, {"assistant", "a2"}})),
              (std::vector<AskTurn>{{"q2", "a2"}}));
    EXPECT_EQ(history(conversation({{"assistant", "stray"},
                                    {"user", "q1"},
                                    {"system", "note"},
                                    {"assistant", "a1"},
                                    {"assistant", "again"},
                                    {"user", "unanswered"}})),
              (std::vector<AskTurn>{{"q1", "a1"}}));
    std::vector<std::pair<std::string, std::string>> five;
    for (int i = 1; i <= 5; ++i) {
        five.emplace_back("user", fmt::format("q{}", i));
        five.emplace_back("assistant", fmt::format("a{}\nwith a second line", i));
    }
    EXPECT_EQ(history(conversation(five)),
              (std::vector<AskTurn>{{"q3", "a3\nwith a second line"},
                                    {"q4", "a4\nwith a second line"},
                                    {"q5", "a5\nwith a second line"}}));
    EXPECT_TRUE(history(conversation({})).empty());
    EXPECT_TRUE(history(999).empty());
}

TEST_F(ConversationHistory, AnUnreadableMessageGivesNoHistory) {
    const int64_t id = conversation({{"user", "q1"}, {"assistant", "a1"}});
    {
        auto store = base::lock(engine_.state().store);
        ASSERT_TRUE(
            store->db().exec(fmt::format("INSERT INTO messages(conversation_id, role, content, "
                                         "created_at) VALUES ({}, 'assistant', X'ff', 9)",
                                         id)));
    }
    EXPECT_TRUE(history(id).empty());
}

}  // namespace
}  // namespace kv::engine
