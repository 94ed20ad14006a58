// Dates in the knowledge records: the reading of a date text («March 12», «2026-03-05»,
// «1st of May 2030») as a local calendar day, and the upcoming dates that memories list and
// that fact values name (Store::upcoming_dates). Local days follow the program's rule (each
// instant with its own offset, base/local_days.h): a date is the instant at which its local day
// begins, and "days ahead" are calendar days, also across a clock change. The readers are pure
// (they read the time-zone rules only) and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kv::store {

// One date ahead, with the memory that holds it.
struct UpcomingDate {
    int64_t when = 0;   // the instant at which the date's local day begins
    std::string label;  // the text read as the date: the memory's date entry, or the fact's value
    std::string title;  // the memory's title
    int64_t activity_id = 0;
    int64_t memory_id = 0;
    std::string about;  // "mentioned" for a memory's date entry, else "subject · attribute"
    bool operator==(const UpcomingDate&) const = default;
    // JSON: {"when", "label", "title", "activityId", "memoryId", "about"}.
    static const json::Record<UpcomingDate>& json_record();
};

inline constexpr std::string_view kMentioned = "mentioned";

// Each text as a decimal integer with an optional leading "+" or "-"; 0 for a text that is not
// one (empty, another character, out of the 64-bit range). Same length and order as the input.
[[nodiscard]] std::vector<int64_t> parse_integers(const std::vector<std::string>& texts);

// The local day that the text names, as the instant at which it begins; none when it names
// none. Three all-digit words read year-month-day, or day-month-year when the last is the year
// (a number above 1900); otherwise a month word («mar», «march», «sept», also «marketing») and
// the first day number 1 to 31, with a year word 1901 to 2199 if any, else this year or, for a
// day two or more days past, the next. `now` gives today's local day. No relative words
// («tomorrow»); impossible days (31 April) name none.
[[nodiscard]] std::optional<int64_t> fact_value_date(std::string_view text, int64_t now);

// Drops every entry whose (when, title) came earlier in the list, titles compared byte for
// byte; the kept ones stay in order.
void dedup_upcoming_dates(std::vector<UpcomingDate>& dates);

}  // namespace kv::store
