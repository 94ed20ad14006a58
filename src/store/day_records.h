// Small records of the daily views: a stored briefing or recap, a day of alignment with the
// user's why, and the capture counts of the status view. Plain values, copied freely between
// threads.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.h"

namespace kv::store {

// A generated briefing or recap under its key: a local day "YYYY-MM-DD" for the daily briefing
// of that day, "week-" and the day of the week's Monday for a weekly recap, "month-" and
// "YYYY-MM" for a monthly one. The keys are compared as exact texts, so a weekly recap and the
// daily briefing of its Monday never stand for each other.
struct Recap {
    std::string day;
    std::string text;
    int64_t generated_at = 0;  // ms since 1970
    std::string sources;       // the stored JSON list of the cited sources, as text
    bool operator==(const Recap&) const = default;
};

// One day of alignment, as the alignment job wrote it: the mean closeness of the day's
// memories to the user's why, the memories of the day and those near enough.
struct AlignmentDay {
    std::string day;  // "YYYY-MM-DD"
    double score = 0;
    int64_t memories = 0;
    int64_t near = 0;
    bool operator==(const AlignmentDay&) const = default;
};

// What the main window's status shows of capture.
struct CaptureCounts {
    int64_t activities = 0;
    int64_t snapshots = 0;
    int64_t activities_today = 0;  // started at or after the given instant
    uint64_t db_size_bytes = 0;    // the database file with its -wal and -shm files
    bool operator==(const CaptureCounts&) const = default;
    // JSON: {"activities", "snapshots", "activitiesToday", "dbSizeBytes"}.
    static const json::Record<CaptureCounts>& json_record();
};

}  // namespace kv::store
