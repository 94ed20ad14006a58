// Local days and clock times: how a stored instant (milliseconds since 1970, UTC) is shown to
// the user and named as a day ("YYYY-MM-DD") in prompts, messages, signals, recaps and the
// request log.
//
// Each instant is shifted by the offset from UTC that the C library's time-zone rules
// (TZ, /etc/localtime) give for that instant itself, so a summer instant keeps its summer
// offset when it is shown in winter and a stored day never moves when the clocks change.
// When the rules give no offset for an instant, it is shown in UTC. The calendar is the
// proleptic Gregorian one, for negative and very large instants too.
//
// Stateless; every call reads the time-zone rules anew (tzset), so a changed TZ counts at
// once. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kv::base {

struct LocalYmd {
    int64_t year = 1970;
    int64_t month = 1;
    int64_t day = 1;
    bool operator==(const LocalYmd&) const = default;
};

// "YYYY-MM-DD HH:MM": the year zero-padded to four digits (more digits after 9999), seconds
// dropped. The instant is cut to whole seconds toward zero first, so -1 ms still reads as
// 1970-01-01 00:00 in UTC, and -1,000 ms as 1969-12-31 23:59.
[[nodiscard]] std::string local_datetime(int64_t instant_ms);

// The date part of local_datetime: "YYYY-MM-DD" for the years 0 to 9999 (the whole date, not
// ten characters, after 9999).
[[nodiscard]] std::string local_day(int64_t instant_ms);

// The local day's year, month and day as numbers (month 3, not "03").
[[nodiscard]] LocalYmd local_ymd(int64_t instant_ms);

// The minute of the day that the wall clock shows at the instant, 0 to 1439: hour × 60 +
// minute of local_datetime. On the days the clocks change this is not the time elapsed since
// midnight (07:00 is 6 hours after midnight on the spring day, 8 on the autumn day).
[[nodiscard]] int64_t local_minute_of_day(int64_t instant_ms);

// True when the date exists in the calendar: month 1 to 12, day 1 to the month's length
// (29 February only in leap years). Any year.
[[nodiscard]] bool is_valid_date(int64_t year, int64_t month, int64_t day);

// Days since 1970-01-01 of a proleptic Gregorian date, negative before it; a day or month past
// its range runs on (month 13 is January of the next year, day 32 of January is 1 February,
// day 0 the last day of the month before), so dates can be moved by adding days.
[[nodiscard]] int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// The date of a day number, the other way round.
[[nodiscard]] LocalYmd civil_from_days(int64_t days);

// The offset from UTC, in seconds east, that the time-zone rules give at `utc_seconds`; 0
// when they give none (an instant beyond what the C library can represent).
[[nodiscard]] int64_t utc_offset_seconds(int64_t utc_seconds);

}  // namespace kv::base
