#include "store/local_day_function.h"

#include <algorithm>
#include <limits>

#include "base/local_days.h"

namespace kv::store {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// The seconds whose day starts, and whose next days' starts, are still 64-bit milliseconds:
// instants beyond (about 292 million years from 1970) are taken as the last of them, so
// every sum and product below stays in range.
constexpr int64_t kLastSecond = std::numeric_limits<int64_t>::max() / 1'000 - 8 * kSecondsPerDay;
constexpr int64_t clamp_second(int64_t utc_seconds) {
    return std::clamp(utc_seconds, -kLastSecond, kLastSecond);
}
// A date's year, month and day far enough out that the dates they name lie past the last
// second: with these, days_from_civil cannot overflow.
constexpr int64_t kLastYear = 300'000'000;
constexpr int64_t kLastDayOffset = 200'000'000'000;

constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

// The local day number (days since 1970-01-01 in local time) of a UTC second.
int64_t day_number_of_second(int64_t utc_seconds) {
    return floor_div(utc_seconds + base::utc_offset_seconds(utc_seconds), kSecondsPerDay);
}

// Whether `utc_seconds` is the first second of local day `day`.
bool starts_day(int64_t utc_seconds, int64_t day) {
    return day_number_of_second(utc_seconds) == day && day_number_of_second(utc_seconds - 1) < day;
}

void local_day_start_sql(sqlite3_context* context, int, sqlite3_value** args) {
    switch (sqlite3_value_type(args[0])) {
        case SQLITE_NULL:
            sqlite3_result_null(context);
            return;
        case SQLITE_INTEGER:
            sqlite3_result_int64(context, local_day_start_ms(sqlite3_value_int64(args[0])));
            return;
        default:
            sqlite3_result_error(context, "local_day_start: the instant must be an integer", -1);
    }
}

}  // namespace

int64_t local_day_start_ms(int64_t instant_ms) {
    const int64_t utc_seconds =
        clamp_second(instant_ms / 1'000);  // toward zero, as local_day cuts it
    const int64_t offset = base::utc_offset_seconds(utc_seconds);
    const int64_t day = floor_div(utc_seconds + offset, kSecondsPerDay);
    const int64_t midnight = day * kSecondsPerDay;  // local seconds

    // The midnight with the instant's own offset, then with the offset in force there (they
    // differ when the clocks changed earlier that day).
    const int64_t first_guess = midnight - offset;
    if (starts_day(first_guess, day)) return first_guess * 1'000;
    const int64_t second_guess = midnight - base::utc_offset_seconds(first_guess);
    if (starts_day(second_guess, day)) return second_guess * 1'000;

    // The clocks skipped midnight (or went back across it): the first second of the day lies
    // between a day before the instant and the instant, where the day number only grows.
    int64_t before = utc_seconds - 2 * kSecondsPerDay;  // surely an earlier day
    int64_t at = utc_seconds;                           // surely this day
    while (at - before > 1) {
        const int64_t middle = before + (at - before) / 2;
        (day_number_of_second(middle) < day ? before : at) = middle;
    }
    return at * 1'000;
}

int64_t local_day_number(int64_t instant_ms) {
    return day_number_of_second(instant_ms / 1'000);
}

int64_t local_date_start_ms(int64_t year, int64_t month, int64_t day) {
    // Local noon of the date, as an instant: no clock change moves it off its day.
    year = std::clamp(year, -kLastYear, kLastYear);
    month = std::clamp(month, -kLastDayOffset, kLastDayOffset);
    day = std::clamp(day, -kLastDayOffset, kLastDayOffset);
    const int64_t noon =
        clamp_second(days_from_civil(year, month, day) * kSecondsPerDay + kSecondsPerDay / 2);
    return local_day_start_ms(clamp_second(noon - base::utc_offset_seconds(noon)) * 1'000);
}

int64_t local_day_start_after_ms(int64_t instant_ms, int64_t days) {
    const base::LocalYmd today = base::local_ymd(instant_ms);
    return local_date_start_ms(today.year, today.month,
                               today.day + std::clamp(days, -kLastDayOffset, kLastDayOffset));
}

Status register_local_day_function(Connection& db) {
    const int rc =
        sqlite3_create_function_v2(db.handle(), "local_day_start", 1, SQLITE_UTF8, nullptr,
                                   local_day_start_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(db.error());
    return ok();
}

}  // namespace kv::store
