// One of the day's signals (ranked loose ends: open tasks, dates, people, threads, events) as
// read from the table `signals`, in rank order for a day; the candidate that the signal scoring
// hands to Store::replace_day_signals; the row reader and the features text. Plain values,
// copied freely between threads. The row reader runs under the Store lock, inside the query
// that owns the row.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"
#include "store/db.h"

namespace kv::store {

struct Signal {
    int64_t id = 0;
    std::string day;     // the local day key, "YYYY-MM-DD"
    std::string kind;    // "task", "event", "date", "person", "thread" or "memory"
    int64_t ref_id = 0;  // the record the signal is about, in the table its kind names
    int64_t activity_id = 0;
    std::string title;
    std::string reason;  // may be empty
    double score = 0;
    int64_t rank = 0;
    std::string state = "open";              // "open", "pinned", "done" or "noise"
    std::map<std::string, double> features;  // feature name to value
    bool operator==(const Signal&) const = default;

    // JSON: {"id", "day", "kind", "refId", "activityId", "title", "reason", "score", "rank",
    // "state", "features"}, every key required; features an object of numbers. A score that is
    // not finite is written as null (which the reader refuses), a feature that is not finite is
    // left out.
    static const json::Record<Signal>& json_record();
};

// A scored candidate for the day's list.
struct SignalCandidate {
    std::string kind;
    std::string title;
    std::string reason;
    int64_t ref_id = 0;
    int64_t activity_id = 0;
    double score = 0;  // must be finite
    std::map<std::string, double> features;
    bool operator==(const SignalCandidate&) const = default;
};

// The eleven columns that signal_from_row reads, in its order.
inline constexpr std::string_view kSignalColumns =
    "id, day, kind, ref_id, activity_id, title, reason, score, rank, state, features";

// A signal from a row of kSignalColumns: a column of another type (NULL included) is the row's
// error; a score stored as an integer reads as its value. The features text that is not a JSON
// object of numbers (empty, not JSON, a null value) gives no features, never an error.
[[nodiscard]] Result<Signal> signal_from_row(const Statement& row);

// The stored form of features: a JSON object of the finite values, keys in byte order ("{}"
// when none); a NaN or infinite value is left out, the others kept.
[[nodiscard]] std::string features_to_json(const std::map<std::string, double>& features);
// Features from their stored form; none when the text is not a JSON object of numbers.
[[nodiscard]] std::map<std::string, double> features_from_json(std::string_view text);

}  // namespace kv::store
