// The periods that briefings and recaps are written for, and their keys in the recaps table:
// a local day ("YYYY-MM-DD"), the week from its Monday ("week-YYYY-MM-DD") and the calendar
// month ("month-YYYY-MM"). Every bound is a local midnight with the offset in force at that
// midnight, so a day across a clock change is 23 or 25 hours long. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::engine {

struct RecapPeriod {
    std::string key;
    int64_t start = 0;  // ms since 1970, the first instant of the period
    int64_t end = 0;    // the first instant after it
    bool operator==(const RecapPeriod&) const = default;
};

// The periods that hold `ms`; none when a bound lies beyond 64-bit milliseconds.
[[nodiscard]] std::optional<RecapPeriod> day_period(int64_t ms);
[[nodiscard]] std::optional<RecapPeriod> week_period(int64_t ms);
[[nodiscard]] std::optional<RecapPeriod> month_period(int64_t ms);

// The English name of the local weekday of `ms` ("Monday" ... "Sunday").
[[nodiscard]] std::string weekday_name(int64_t ms);

}  // namespace kv::engine
