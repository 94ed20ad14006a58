// The records of the activity and snapshot tables as the store hands them out: a row of the
// activity listing, a stored snapshot, an activity with its snapshots, the activity the memory
// engine is to work on, and the counts of a re-clean. Plain values; the Store methods that
// produce them run under the Store lock (store/store.h).
//
// `activities.memory_status` is the whole hand-over between capture and the memory engine:
// capture and the other writers set "pending" (every stored snapshot does) or "urgent"; the
// engine settles an activity as "done", "skipped", "kept_local" or "failed".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace kv::store {

namespace memory_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kUrgent = "urgent";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kKeptLocal = "kept_local";
inline constexpr std::string_view kFailed = "failed";
}  // namespace memory_status

// One row of the activity listing (and the activity of the detail view).
struct Activity {
    int64_t id = 0;
    std::string app_name;
    std::optional<std::string> app_path;
    std::string window_title;
    std::optional<std::string> url;
    int64_t started_at = 0;  // ms since 1970
    int64_t ended_at = 0;
    int64_t snapshot_count = 0;
    // The first 240 characters of the newest snapshot's text; none without snapshots.
    std::optional<std::string> preview;
    std::string scope;  // "work" or "personal"

    friend bool operator==(const Activity&, const Activity&) = default;
};

// {"id","appName","appPath","windowTitle","url","startedAt","endedAt","snapshotCount",
// "preview","scope"} in this order; absent values are null.
void write_json(json::Writer& w, const Activity& activity);

// One stored snapshot, as the detail view shows it.
struct Snapshot {
    int64_t id = 0;
    int64_t captured_at = 0;  // ms since 1970
    std::string text;         // the clean text
    std::string raw;          // the reading as it came in (the text itself when none was kept)
    std::optional<std::string> image;  // the picture's path

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// {"id","capturedAt","text","raw","image"} in this order.
void write_json(json::Writer& w, const Snapshot& snapshot);

struct ActivityDetail {
    Activity activity;
    std::vector<Snapshot> snapshots;  // oldest first
};

// {"activity": {...}, "snapshots": [...]}: the activity, then all its snapshots in their order.
void write_json(json::Writer& w, const ActivityDetail& detail);

// The activity that the memory engine is to turn into a memory.
struct ActivityForMemory {
    int64_t id = 0;
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
    int64_t started_at = 0;
    int64_t ended_at = 0;
    std::string scope;
    // The id of the activity's newest snapshot when it was picked. Settling the activity with
    // it (Store::settle_activity) leaves a "pending" alone that a later snapshot set meanwhile.
    int64_t snapshot_mark = 0;
};

// What a re-clean of every snapshot did, in the order of its log line.
struct RecleanCounts {
    int64_t snapshots_read = 0;
    int64_t raw_chars = 0;
    int64_t clean_chars = 0;
    int64_t removed = 0;
    friend bool operator==(const RecleanCounts&, const RecleanCounts&) = default;
};

// How much one batch of the start-up re-clean may do while it holds the Store lock.
struct RecleanLimits {
    int64_t span = 5'000;  // ids looked at
    int rows = 200;        // snapshots re-cleaned
    std::chrono::milliseconds budget{50};
};
struct RecleanBatch {
    RecleanCounts counts;
    int64_t last_id = 0;    // the batch looked at the ids up to here
    bool finished = false;  // no snapshot after last_id
};

// A snapshot's picture file.
struct SnapshotImage {
    int64_t snapshot_id = 0;
    std::string path;
    friend bool operator==(const SnapshotImage&, const SnapshotImage&) = default;
};

}  // namespace kv::store
