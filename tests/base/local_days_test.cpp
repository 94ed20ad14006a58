#include "base/local_days.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "runtime/request_log.h"
#include "support/scoped_time_zone.h"

namespace kv::base {
namespace {

using testing::ScopedTimeZone;

struct Shown {
    std::string zone;
    int64_t instant_ms;
    std::string datetime;
    const char* why;
};

void expect_shown(const Shown& c) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(local_datetime(c.instant_ms), c.datetime) << c.why;
    EXPECT_EQ(local_day(c.instant_ms), c.datetime.substr(0, c.datetime.find(' '))) << c.why;
}

TEST(LocalDays, InstantsInZonesWithoutClockChanges) {
    const Shown cases[] = {
        {"UTC0", 0, "1970-01-01 00:00", "the first minute of 1970"},
        {"UTC0", -1, "1970-01-01 00:00", "whole seconds toward zero"},
        {"UTC0", -1'000, "1969-12-31 23:59", "one second before 1970"},
        {"UTC0", 59'999, "1970-01-01 00:00", "59 seconds still show their minute"},
        {"UTC0", 1'704'067'200'000, "2024-01-01 00:00", "the first minute of 2024"},
        {"UTC0", 951'782'400'000, "2000-02-29 00:00", "a leap day of a year divisible by 400"},
        {"UTC0", -62'167'219'200'000, "0000-01-01 00:00", "year 0"},
        {"UTC0", 253'402'300'799'000, "9999-12-31 23:59", "the last minute of 9999"},
        {"UTC0", 253'402'300'800'000, "10000-01-01 00:00", "more digits after 9999"},
        {"IST-5:30", 0, "1970-01-01 05:30", "east of UTC by 330 minutes"},
        {"EST5", 0, "1969-12-31 19:00", "west of UTC by 300 minutes"},
    };
    for (const Shown& c : cases) expect_shown(c);
}

TEST(LocalDays, BerlinInstantsKeepTheirOwnOffset) {
    // Each instant is shown with the offset in force at that instant, whatever the date of
    // the run: summer time +2 h, winter time +1 h, both around a local midnight.
    const Shown cases[] = {
        {"Europe/Berlin", 1'721'082'600'000, "2024-07-16 00:30", "2024-07-15 22:30 UTC, summer"},
        {"Europe/Berlin", 1'721'075'400'000, "2024-07-15 22:30", "2024-07-15 20:30 UTC, summer"},
        {"Europe/Berlin", 1'705'361'400'000, "2024-01-16 00:30", "2024-01-15 23:30 UTC, winter"},
        {"Europe/Berlin", 1'705'357'800'000, "2024-01-15 23:30", "2024-01-15 22:30 UTC, winter"},
        {"Europe/Berlin", 1'711'846'740'000, "2024-03-31 01:59", "last minute before the change"},
        {"Europe/Berlin", 1'711'846'800'000, "2024-03-31 03:00", "first minute after it"},
    };
    for (const Shown& c : cases) expect_shown(c);

    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(local_ymd(1'721'082'600'000), (LocalYmd{2024, 7, 16}));
    EXPECT_EQ(local_ymd(1'705'361'400'000), (LocalYmd{2024, 1, 16}));
    // The request log names its days the same way.
    EXPECT_EQ(runtime::local_day(1'721'082'600'000), "2024-07-16");
    // An instant beyond what the C library can represent is shown in UTC.
    EXPECT_EQ(utc_offset_seconds(std::numeric_limits<int64_t>::max()), 0);
    EXPECT_EQ(utc_offset_seconds(1'721'082'600), 7'200);
}

TEST(LocalDays, NumbersOfTheDayMatchItsText) {
    ScopedTimeZone zone("America/New_York");
    // Steps of a prime number of seconds from year 0 to 9999 land on every hour and month.
    for (int64_t ms = -62'167'219'200'000; ms < 253'402'300'800'000; ms += 97'571'234'567) {
        const std::string day = local_day(ms);
        const LocalYmd ymd = local_ymd(ms);
        EXPECT_EQ(fmt::format("{:04}-{:02}-{:02}", ymd.year, ymd.month, ymd.day), day) << ms;
        EXPECT_TRUE(is_valid_date(ymd.year, ymd.month, ymd.day)) << day;
    }
}

TEST(LocalDays, DayNumbersOfDates) {
    struct Case {
        LocalYmd date;
        int64_t days;
    };
    const Case cases[] = {{{1970, 1, 1}, 0},
                          {{1969, 12, 31}, -1},
                          {{2000, 3, 1}, 11'017},
                          {{2024, 2, 29}, 19'782},
                          {{1, 1, 1}, -719'162}};
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    }
    // Days and months past their range run on.
    EXPECT_EQ(days_from_civil(2026, 13, 1), days_from_civil(2027, 1, 1));
    EXPECT_EQ(days_from_civil(2026, 0, 1), days_from_civil(2025, 12, 1));
    EXPECT_EQ(days_from_civil(2026, 3, 0), days_from_civil(2026, 2, 28));
    EXPECT_EQ(days_from_civil(2026, 1, 32), days_from_civil(2026, 2, 1));
    EXPECT_EQ(days_from_civil(2026, -11, 1), days_from_civil(2025, 1, 1));
    for (int64_t days = -800; days < 800; days += 7) {
        const LocalYmd date = civil_from_days(days);
        EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days);
    }
}

TEST(LocalDays, ValidDates) {
    struct Case {
        int64_t year, month, day;
        bool valid;
    };
    const Case cases[] = {
        {2024, 2, 29, true},  {2000, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},
        {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
        {2024, 4, 31, false}, {2024, 2, 30, false}, {2024, 4, 30, true},  {2024, 1, 31, true},
        {0, 12, 31, true},    {9999, 12, 31, true}, {0, 2, 29, true},     {-1, 2, 29, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_date(c.year, c.month, c.day), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
}

}  // namespace
}  // namespace kv::base
