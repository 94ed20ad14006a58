// The daily count of model calls that leave the computer, per destination ("OpenAI",
// "Anthropic", "managed AI", "your organisation's server"), kept for the seven newest days
// that have calls, in memory and in "ai-requests.json" in the data folder. Local calls are
// not counted.
//
// The log is one process-wide value behind its own lock, loaded from its file on first use.
// A count holds the lock while the file is written (beside it, then moved over it), so two
// writes never overlap and the file always holds a complete list. Any thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/lookup.h"
#include "json/record.h"

namespace kv::runtime {

struct AiRequestDay {
    std::string day;  // local day, "YYYY-MM-DD"
    std::string destination;
    uint64_t count = 0;

    // One row of the file's array: "day", "destination" and "count", in any order.
    [[nodiscard]] static Result<AiRequestDay> deserialize(const json::Value& row);
    static const json::Record<AiRequestDay>& json_record();
    bool operator==(const AiRequestDay&) const = default;
};

// Reads the file's text. A text that is not a JSON array gives an empty log; a row that
// cannot be read (a member missing, repeated or of the wrong kind) is left out, and the other
// rows are kept.
[[nodiscard]] std::vector<AiRequestDay> read_request_log(std::string_view text);
// The compact JSON array, rows in order, members in the order day, destination, count.
[[nodiscard]] std::string write_request_log(const std::vector<AiRequestDay>& rows);

// Keeps, in order, the rows whose day is not before `cutoff` in byte order.
void retain_days_from(std::vector<AiRequestDay>& rows, std::string_view cutoff);

// Adds one call to `destination` on `day`; when more than seven distinct days remain, drops
// every row of the days older than the seven newest.
void add_request(std::vector<AiRequestDay>& rows, std::string_view destination,
                 std::string_view day);

// The local day of a time in milliseconds since 1970, "YYYY-MM-DD" (base::local_day: the
// offset in force at that instant).
[[nodiscard]] std::string local_day(int64_t ms);

// Points the process-wide log at a file, dropping what was loaded (tests give one of their
// own; without this call the first use finds the data folder's "ai-requests.json" itself).
void open_request_log(std::filesystem::path file);

// Counts one call to `destination` today and writes the file. Never fails towards the caller.
void count_request(std::string_view destination);

// A copy of the log, newest day first, destinations of one day in ascending order.
[[nodiscard]] std::vector<AiRequestDay> load_request_log();

}  // namespace kv::runtime
