#include "base/local_days.h"

#include <fmt/format.h>

#include <ctime>

namespace kv::base {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Floor division: the day of a negative second count is the one before the 0 of the day.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr bool is_leap_year(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

struct LocalTime {
    LocalYmd date;
    int64_t hour = 0;
    int64_t minute = 0;
};

LocalTime local_time(int64_t instant_ms) {
    const int64_t utc_seconds = instant_ms / 1'000;  // toward zero, as the day texts expect
    const int64_t local_seconds = utc_seconds + utc_offset_seconds(utc_seconds);
    const int64_t day_number = floor_div(local_seconds, kSecondsPerDay);
    const int64_t second_of_day = local_seconds - day_number * kSecondsPerDay;
    return {civil_from_days(day_number), second_of_day / 3'600, (second_of_day % 3'600) / 60};
}

}  // namespace

int64_t utc_offset_seconds(int64_t utc_seconds) {
    // localtime_r alone may keep rules read earlier; tzset looks at TZ again.
    ::tzset();
    const std::time_t seconds = static_cast<std::time_t>(utc_seconds);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

std::string local_datetime(int64_t instant_ms) {
    const LocalTime t = local_time(instant_ms);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.date.year, t.date.month, t.date.day,
                       t.hour, t.minute);
}

std::string local_day(int64_t instant_ms) {
    const LocalYmd date = local_ymd(instant_ms);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

LocalYmd local_ymd(int64_t instant_ms) {
    return local_time(instant_ms).date;
}

int64_t local_minute_of_day(int64_t instant_ms) {
    const LocalTime t = local_time(instant_ms);
    return t.hour * 60 + t.minute;
}

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's civil_from_days):
// whole 400-year eras of 146,097 days, the year starting on 1 March so that the leap day
// comes last.
LocalYmd civil_from_days(int64_t days) {
    days += 719'468;
    const int64_t era = floor_div(days, 146'097);
    const int64_t day_of_era = days - era * 146'097;  // [0, 146096]
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) /
        365;  // [0, 399]
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
    const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// H. Hinnant's days_from_civil, the same eras of 400 years counted the other way.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Months outside 1..12 move the year first, so that month 13 is January of the next.
    year += floor_div(month - 1, 12);
    month = month - 1 - floor_div(month - 1, 12) * 12 + 1;
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

bool is_valid_date(int64_t year, int64_t month, int64_t day) {
    static constexpr int64_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const int64_t length = month == 2 && is_leap_year(year) ? 29 : kMonthDays[month - 1];
    return day <= length;
}

}  // namespace kv::base
