#include "engine/recap_periods.h"

#include <array>
#include <string_view>

#include "base/local_days.h"
#include "engine/question_analysis.h"

namespace kv::engine {
namespace {

std::optional<RecapPeriod> days_period(std::string key_prefix, int64_t first_day, int64_t days,
                                       size_t key_chars) {
    int64_t end_day = 0;
    if (__builtin_add_overflow(first_day, days, &end_day)) return std::nullopt;
    const std::optional<int64_t> start = checked_day_start(first_day);
    const std::optional<int64_t> end = checked_day_start(end_day);
    if (!start || !end) return std::nullopt;
    const std::string day = base::local_day(*start);
    return RecapPeriod{key_prefix + day.substr(0, key_chars), *start, *end};
}

constexpr int64_t floor_mod7(int64_t a) {
    const int64_t r = a % 7;
    return r < 0 ? r + 7 : r;
}

}  // namespace

std::optional<RecapPeriod> day_period(int64_t ms) {
    return days_period("", local_day_number(ms), 1, std::string::npos);
}

std::optional<RecapPeriod> week_period(int64_t ms) {
    const int64_t day = local_day_number(ms);
    // Day 0 (1970-01-01) was a Thursday: three days after a Monday.
    return days_period("week-", day - floor_mod7(day + 3), 7, std::string::npos);
}

std::optional<RecapPeriod> month_period(int64_t ms) {
    const base::LocalYmd date = base::local_ymd(ms);
    const int64_t first = base::days_from_civil(date.year, date.month, 1);
    const int64_t next = base::days_from_civil(date.year, date.month + 1, 1);
    return days_period("month-", first, next - first, 7);
}

std::string weekday_name(int64_t ms) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
    return std::string(kNames[static_cast<size_t>(floor_mod7(local_day_number(ms)))]);
}

}  // namespace kv::engine
