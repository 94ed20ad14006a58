#include "store/local_day_function.h"

#include "base/local_days.h"

namespace kv::store {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The local day number (days since 1970-01-01 in local time) of a UTC second.
int64_t local_day_number(int64_t utc_seconds) {
    return floor_div(utc_seconds + base::utc_offset_seconds(utc_seconds), kSecondsPerDay);
}

// Whether `utc_seconds` is the first second of local day `day`.
bool starts_day(int64_t utc_seconds, int64_t day) {
    return local_day_number(utc_seconds) == day && local_day_number(utc_seconds - 1) < day;
}

void local_day_start_sql(sqlite3_context* context, int, sqlite3_value** args) {
    switch (sqlite3_value_type(args[0])) {
        case SQLITE_NULL: sqlite3_result_null(context); return;
        case SQLITE_INTEGER: sqlite3_result_int64(context, local_day_start_ms(sqlite3_value_int64(args[0]))); return;
        default: sqlite3_result_error(context, "local_day_start: the instant must be an integer", -1);
    }
}

}  // namespace

int64_t local_day_start_ms(int64_t instant_ms) {
    const int64_t utc_seconds = instant_ms / 1'000;  // toward zero, as local_day cuts it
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
        (local_day_number(middle) < day ? before : at) = middle;
    }
    return at * 1'000;
}

Status register_local_day_function(Connection& db) {
    const int rc = sqlite3_create_function_v2(db.handle(), "local_day_start", 1, SQLITE_UTF8, nullptr,
                                              local_day_start_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(db.error());
    return ok();
}

}  // namespace kv::store
