// Dates in fact values: the date reader's table, the number reader, and the upcoming dates of
// memories' date lists and facts, with calendar days across a clock change.
#include "store/fact_dates.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/local_days.h"
#include "store/knowledge_rows.h"
#include "store/local_day_function.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"
#include "support/scoped_env.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kDay = 86'400'000;

// Noon on Tuesday 10 March 2026 in UTC.
constexpr int64_t kTuesdayNoon = 1'773'144'000'000;

std::string read_day(std::string_view text, int64_t now) {
    const auto when = store::fact_value_date(text, now);
    if (!when) return "none";
    EXPECT_EQ(store::local_day_start_ms(*when), *when) << text << ": not the start of its day";
    return base::local_day(*when);
}

TEST(FactValueDate, TheReadersTable) {
    ScopedEnv tz("TZ", "UTC");
    ASSERT_EQ(base::local_day(kTuesdayNoon), "2026-03-10");
    struct Case {
        const char* text;
        const char* day;
    };
    const Case cases[] = {
        {"12 March", "2026-03-12"},
        {"march 12th", "2026-03-12"},
        {"Mar. 12", "2026-03-12"},
        {"12 mar", "2026-03-12"},
        {"March 9", "2026-03-09"},  // yesterday stays in this year
        {"March 8", "2027-03-08"},
        {"Feb 28", "2027-02-28"},
        {"1st of May 2030", "2030-05-01"},
        {"Sept 14, 2026", "2026-09-14"},
        {"14 August", "2026-08-14"},
        {"2026-03-05", "2026-03-05"},  // past, yet a date
        {"05/03/2026", "2026-03-05"},
        {"03/05/2026", "2026-05-03"},
        {"2026 03 05", "2026-03-05"},
        {"2026-3-5th", "2026-03-05"},
        {"12.03.26", "none"},
        {"1 2 3", "none"},
        {"May 2026", "none"},
        {"2026", "none"},
        {"Q3 2026", "none"},
        {"tomorrow", "none"},
        {"next Friday", "none"},
        {"31 April", "none"},
        {"29 Feb 2027", "none"},
        {"29 Feb 2028", "2028-02-29"},
        {"12 March 1900", "2026-03-12"},
        {"12 March 2200", "2026-03-12"},
        {"June 5 and 7", "2026-06-05"},
        {"Jan or Feb 3", "2027-02-03"},
        {"marketing review on the 14th", "2026-03-14"},
        {"  MARCH   12TH  ", "2026-03-12"},
        {"", "none"},
        {"12 Mär", "none"},  // month words are English
        {"0 March", "none"},
        {"32 March", "none"},
        {"March 0012", "2026-03-12"},
        {"99999999999999999999 March 12", "2026-03-12"},  // a number out of range is no day
    };
    for (const Case& c : cases) EXPECT_EQ(read_day(c.text, kTuesdayNoon), c.day) << c.text;
}

TEST(FactValueDate, TheDayIsTheLocalOne) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    // 23:30 UTC on 9 March is already 10 March in Berlin, so «March 8» is two days back.
    const int64_t late = kTuesdayNoon - 12 * 3'600'000 - 30 * 60'000;
    EXPECT_EQ(read_day("March 8", late), "2027-03-08");
    EXPECT_EQ(read_day("March 9", late), "2026-03-09");
    EXPECT_EQ(*store::fact_value_date("12 March", late), store::local_date_start_ms(2026, 3, 12));
    EXPECT_EQ(*store::fact_value_date("12 March", late),
              1'773'270'000'000);  // 23:00 UTC on 11 March
}

TEST(ParseIntegers, DecimalWithASignOrZero) {
    EXPECT_THAT(store::parse_integers({"12", "+7", "-3", "", "+", "-", "1.5", "12a", " 1", "+-5",
                                       "007", "9223372036854775807", "9223372036854775808",
                                       "-9223372036854775808"}),
                ElementsAre(12, 7, -3, 0, 0, 0, 0, 0, 0, 0, 7, INT64_MAX, 0, INT64_MIN));
}

TEST(DedupUpcomingDates, FirstOfEachDayAndTitleStays) {
    std::vector<store::UpcomingDate> dates = {
        {1, "a", "Plan", 1, 1, "x"}, {1, "b", "Plan", 2, 2, "y"}, {2, "c", "Plan", 3, 3, "z"},
        {1, "d", "plan", 4, 4, "w"}, {1, "e", "Plan", 5, 5, "v"},
    };
    store::dedup_upcoming_dates(dates);
    std::vector<std::string> labels;
    for (const auto& d : dates) labels.push_back(d.label);
    EXPECT_THAT(labels, ElementsAre("a", "c", "d"));
}

class UpcomingDatesTest : public KnowledgeStoreTest {
  protected:
    // A kept memory whose activity started at `start`, with a date list, and its id.
    int64_t memory(int64_t start, const std::string& title, std::vector<std::string> dates = {},
                   MemoryRow m = {}) {
        m.title = title;
        m.dates = store::string_list_to_json(dates);
        return memory_at(start, 60'000, m);
    }
    std::vector<std::string> upcoming(int64_t now, int64_t days) {
        auto dates = store().upcoming_dates(now, days);
        EXPECT_TRUE(dates) << dates.error();
        std::vector<std::string> out;
        for (const store::UpcomingDate& d : dates.value_or(std::vector<store::UpcomingDate>{}))
            out.push_back(
                fmt::format("{} {} | {} | {}", base::local_day(d.when), d.label, d.about, d.title));
        return out;
    }
};

TEST_F(UpcomingDatesTest, FromDateListsAndFactsWithinTheWindow) {
    ScopedEnv tz("TZ", "UTC");
    const int64_t recent = kTuesdayNoon - 5 * kDay;
    const int64_t m =
        memory(recent, "Budget review", {"March 12", "17 March", "18 March", "March 9"});
    fact(m, "Q3 budget", "due date", "12 March");
    fact(m, "Q3 budget", "owner", "Anna");
    fact(m, "Offsite", "date", "16 March", 1, "retracted");
    const int64_t other = memory(recent, "Planning", {"today: 10 March"});
    fact(other, "Offsite", "date", "14 March");
    memory(recent, "Ignored", {"11 March"}, judged(1, "ignore"));
    memory(recent, "Dropped but kept", {"13 March"}, judged(0, "keep"));
    const int64_t old = memory(kTuesdayNoon - 121 * kDay, "Old", {"15 March"});
    fact(old, "Launch", "date", "15 March");

    EXPECT_THAT(
        upcoming(kTuesdayNoon, 7),
        ElementsAre(
            "2026-03-10 today: 10 March | mentioned | Planning",
            "2026-03-12 12 March | Q3 budget · due date | Budget review",  // the fact's, not the
                                                                           // list's
            "2026-03-13 13 March | mentioned | Dropped but kept",
            "2026-03-14 14 March | Offsite · date | Planning",
            "2026-03-17 17 March | mentioned | Budget review"));  // 18 March is one day too far
    EXPECT_THAT(upcoming(kTuesdayNoon, 0),
                ElementsAre("2026-03-10 today: 10 March | mentioned | Planning"));
    EXPECT_THAT(upcoming(kTuesdayNoon, -1), IsEmpty());
}

TEST_F(UpcomingDatesTest, AtMostTwentyEarliestAndOnePerDayAndTitle) {
    ScopedEnv tz("TZ", "UTC");
    std::vector<std::string> dates;
    for (int day = 30; day >= 11; --day) dates.push_back(fmt::format("{} March", day));
    dates.push_back("1 April");
    memory(kTuesdayNoon - kDay, "Many", dates);
    memory(kTuesdayNoon - 2 * kDay, "Many",
           {"11 March"});  // another memory of the same title and day
    const auto listed = upcoming(kTuesdayNoon, 365);
    ASSERT_EQ(listed.size(), 20u);
    EXPECT_EQ(listed.front(), "2026-03-11 11 March | mentioned | Many");
    EXPECT_EQ(listed.back(), "2026-03-30 30 March | mentioned | Many");
}

TEST_F(UpcomingDatesTest, DaysAheadAreCalendarDaysAcrossAClockChange) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    // Wednesday 21 October 2026, 10:00 CEST; the clocks go back on Sunday the 25th.
    const int64_t now = 1'792'569'600'000;
    ASSERT_EQ(base::local_datetime(now), "2026-10-21 10:00");
    memory(now - kDay, "Trip", {"28 October", "29 October", "21 October"});
    EXPECT_THAT(upcoming(now, 7), ElementsAre("2026-10-21 21 October | mentioned | Trip",
                                              "2026-10-28 28 October | mentioned | Trip"));
}

TEST_F(UpcomingDatesTest, AnUnreadableRowFailsTheCall) {
    ScopedEnv tz("TZ", "UTC");
    const int64_t m = memory(kTuesdayNoon - kDay, "Budget", {"12 March"});
    fact(m, "Budget", "due", "12 March");
    exec("UPDATE facts SET value = x'3132204d61726368'");  // a blob where the value's text belongs
    EXPECT_FALSE(store().upcoming_dates(kTuesdayNoon, 7));
    exec("UPDATE facts SET value = '12 March'");
    exec("UPDATE memories SET title = x'00'");
    EXPECT_FALSE(store().upcoming_dates(kTuesdayNoon, 7));
}

TEST(UpcomingDateJson, KeysInOrder) {
    EXPECT_EQ(
        json::to_text(store::UpcomingDate{5, "12 March", "Plan", 2, 3, "mentioned"}),
        R"({"when":5,"label":"12 March","title":"Plan","activityId":2,"memoryId":3,"about":"mentioned"})");
}

}  // namespace
}  // namespace kv::testing
