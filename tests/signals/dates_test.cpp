// Days named in text, read against a fixed present: Wednesday 2025-03-05, 12:00 UTC.
#include "signals/dates.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace kv::signals {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kWednesdayNoon = 1'741'176'000'000;
constexpr int64_t kFridayNoon = kWednesdayNoon + 2 * kDayMs;

class DatesInText : public ::testing::Test {
  protected:
    testing::ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(DatesInText, ExplicitDates) {
    const struct {
        const char* text;
        std::optional<std::string> key;
    } cases[] = {
        {"due 2025-02-31", "2025-02-31"},
        {"born 1999-05-04", std::nullopt},
        {"from 1999-01-01 to 2025-06-01", "2025-06-01"},
        {"March 5, 2025", "2025-03-05"},
        {"5th of March 2025", "2025-03-05"},
        {"Mar. 5", "2025-03-05"},  // today counts as ahead
        {"mar 4", "2026-03-04"},   // passed this year
        {"sept 5", std::nullopt},
        {"the 2025 march", "2025-03-25"},
        {"by 14 October", "2025-10-14"},
        {"Jan 3rd", "2026-01-03"},
        {"22nd-Nov-2030", "2030-11-22"},
        {"summary 5", std::nullopt},
        {"Café 5 may", "2025-05-05"},
        {"December 2025", std::nullopt},
        {"no date here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.text, kWednesdayNoon), c.key) << c.text;
}

TEST_F(DatesInText, RelativeWords) {
    const struct {
        const char* text;
        int64_t now;
        std::optional<int64_t> days;
    } cases[] = {
        {"by Friday", kWednesdayNoon, 2},
        {"next friday", kWednesdayNoon, 2},
        {"by Friday", kFridayNoon, 0},
        {"next friday", kFridayNoon, 7},
        {"Monday standup", kWednesdayNoon, 5},
        {"today or tomorrow", kWednesdayNoon, 0},
        {"Tomorrow", kWednesdayNoon, 1},
        {"todays list", kWednesdayNoon, 0},
        {"send by EOD.", kWednesdayNoon, 0},
        {"a geode", kWednesdayNoon, std::nullopt},
        {"before close of business", kWednesdayNoon, 0},
        {"end of the day", kWednesdayNoon, 0},
        {"next week", kWednesdayNoon, 7},
        {"this week", kWednesdayNoon, 3},
        {"fridays", kWednesdayNoon, std::nullopt},
        {"someday", kWednesdayNoon, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_days(c.text, c.now), c.days) << c.text;
}

TEST_F(DatesInText, FindDate) {
    EXPECT_EQ(find_date("ship on 2025-03-07", kWednesdayNoon),
              (FoundDate{1'741'305'600'000, "2025-03-07"}));
    EXPECT_EQ(find_date("by friday", kWednesdayNoon),
              (FoundDate{kWednesdayNoon + 2 * kDayMs, "2025-03-07"}));
    EXPECT_EQ(find_date("whenever", kWednesdayNoon), std::nullopt);
}

TEST(DatesInLocalTime, TomorrowLateInTheEvening) {
    testing::ScopedEnv tz("TZ", "Europe/Berlin");
    // 23:30 in Berlin (UTC+1 in March) is 22:30 UTC.
    const int64_t late = 1'741'132'800'000 + (22 * 60 + 30) * 60'000;
    EXPECT_EQ(find_date("call them tomorrow", late), (FoundDate{late + kDayMs, "2025-03-06"}));
    // Friday in Berlin begins an hour before it does in UTC.
    EXPECT_EQ(relative_days("friday", 1'741'302'000'000 + 1), 0);  // 2025-03-07 00:00 Berlin
}

TEST_F(DatesInText, SmallReaders) {
    EXPECT_EQ(find_year("5, 2025"), 2025);
    EXPECT_EQ(find_year("1999"), std::nullopt);
    EXPECT_EQ(find_year("2101 2100"), 2100);
    EXPECT_EQ(find_year(std::string(20, ' ') + "2025"), 2025);
    EXPECT_EQ(find_year(std::string(21, ' ') + "2025"), std::nullopt);
    EXPECT_EQ(day_of_month("5th"), 5);
    EXPECT_EQ(day_of_month("31"), 31);
    EXPECT_EQ(day_of_month("32"), std::nullopt);
    EXPECT_EQ(day_of_month("0"), std::nullopt);
    EXPECT_EQ(day_of_month("123"), std::nullopt);
    EXPECT_EQ(day_of_month("x1"), std::nullopt);
    EXPECT_EQ(current_year(3, 5, kWednesdayNoon), 2025);
    EXPECT_EQ(current_year(3, 4, kWednesdayNoon), 2026);
    EXPECT_TRUE(contains_word("send by eod.", "eod"));
    EXPECT_FALSE(contains_word("geode", "eod"));
}

}  // namespace
}  // namespace kv::signals
