// The SQL function local_day_start on the store's connection: each instant's own local day, as
// base::local_day names it, in zones with and without daylight time and across the changes.
#include "store/local_day_function.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/local_days.h"
#include "support/memory_fixture.h"
#include "support/scoped_env.h"

namespace kv::testing {
namespace {

using LocalDayStart = MemoryStoreTest;

struct Case {
    const char* zone;
    int64_t instant_ms;
    int64_t day_start_ms;
    const char* why;
};

TEST_F(LocalDayStart, EachInstantBeginsItsOwnLocalDay) {
    const Case cases[] = {
        {"UTC", 1'751'405'400'000, 1'751'328'000'000, "2025-07-01 21:30 is on 1 July"},
        {"Europe/Berlin", 1'751'405'400'000, 1'751'320'800'000,
         "23:30 CEST: 1 July began 22:00 UTC the day before"},
        {"Europe/Berlin", 1'751'409'000'000, 1'751'407'200'000, "00:30 CEST on 2 July"},
        {"Europe/Berlin", 1'736'983'800'000, 1'736'982'000'000,
         "00:30 CET on 16 January: 23:00 UTC"},
        {"Europe/Berlin", 1'743'289'200'000, 1'743'289'200'000,
         "30 March 2025 (clocks forward at 02:00) at midnight"},
        {"Europe/Berlin", 1'743'310'800'000, 1'743'289'200'000,
         "the same day after the change, at 07:00 CEST"},
        {"Europe/Berlin", 1'761'462'000'000, 1'761'429'600'000,
         "26 October 2025, after the clocks went back"},
        {"America/Sao_Paulo", 1'541'340'000'000, 1'541'300'400'000,
         "noon on 4 Nov 2018: no midnight, the day began at 01:00"},
        {"America/Sao_Paulo", 1'541'300'400'000, 1'541'300'400'000,
         "2018-11-04 01:00 -02, the first instant"},
        {"Asia/Kolkata", 1'700'000'000'000, 1'699'986'600'000, "half-hour offsets"},
        {"UTC", -1, 0, "cut toward zero, as the day texts are"},
        {"UTC", -1'000, -86'400'000, "1969-12-31"},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.zone);
        const int64_t start = store::local_day_start_ms(c.instant_ms);
        EXPECT_EQ(base::local_day(start), base::local_day(c.instant_ms)) << c.why;
        EXPECT_EQ(start, c.day_start_ms) << c.why << ": " << base::local_datetime(start);
        EXPECT_EQ(int_of(fmt::format("SELECT local_day_start({})", c.instant_ms)), c.day_start_ms)
            << c.why;
    }
}

// At the ends of the 64-bit range the day is that of the last instant whose day can still be
// named: no overflow (the sanitizer build checks), days in order, the next day after this one.
TEST_F(LocalDayStart, TheEndsOfTheRangeGiveTheClampedDay) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct End {
        const char* zone;
        int64_t instant_ms;
    };
    const End ends[] = {{"UTC", kMax},
                        {"UTC", kMin},
                        {"Europe/Berlin", kMax},
                        {"Europe/Berlin", kMin},
                        {"Asia/Kolkata", kMax - 999},
                        {"America/Sao_Paulo", kMin + 1}};
    for (const End& e : ends) {
        ScopedEnv tz("TZ", e.zone);
        const int64_t start = store::local_day_start_ms(e.instant_ms);
        const int64_t next = store::local_day_start_after_ms(e.instant_ms, 1);
        const int64_t before = store::local_day_start_after_ms(e.instant_ms, -1);
        EXPECT_LE(before, start) << e.zone << " " << e.instant_ms;
        EXPECT_LE(start, next) << e.zone << " " << e.instant_ms;
        if (e.instant_ms > 0) {
            EXPECT_GT(start, kMax - 10 * 86'400'000) << e.zone;
        } else {
            EXPECT_LT(start, kMin + 10 * 86'400'000) << e.zone;
        }
        EXPECT_EQ(int_of(fmt::format("SELECT local_day_start({})", e.instant_ms)), start) << e.zone;
        // Far-out day counts and dates are clamped too.
        (void)store::local_day_start_after_ms(e.instant_ms, kMax);
        (void)store::local_day_start_after_ms(e.instant_ms, kMin);
    }
    (void)store::local_date_start_ms(kMax, kMax, kMax);
    (void)store::local_date_start_ms(kMin, kMin, kMin);
}

TEST_F(LocalDayStart, NullAndOtherTypes) {
    EXPECT_EQ(text_of("SELECT ifnull(local_day_start(NULL), 'null')"), "null");
    for (const char* bad : {"'1700000000000'", "1.5", "x'00'"}) {
        auto value = db().query_int64(fmt::format("SELECT local_day_start({})", bad));
        ASSERT_FALSE(value) << bad;
        EXPECT_EQ(value.error(), "local_day_start: the instant must be an integer");
    }
}

}  // namespace
}  // namespace kv::testing
