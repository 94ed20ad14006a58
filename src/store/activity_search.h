// Activities as they are listed (`ActivityItem`, read from kActivityColumns by
// activity_from_row) and the search over everything captured, memory or not: the snapshot
// text and the activity's own fields, one hit per activity with a marked excerpt. Called under
// the Store lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "store/activities.h"
#include "store/activity_rows.h"
#include "store/db.h"

namespace kv::store {

// The form in which an activity is listed is capture's Activity record, read by the same
// column list and reader as the activity listing and the detail view; the search knows them by
// these names. JSON: {"id", "appName", "appPath", "windowTitle", "url", "startedAt",
// "endedAt", "snapshotCount", "preview", "scope"}, all ten always written.
using ActivityItem = Activity;

// The snippet marks each matched term with U+0001 before and U+0002 after, and "…" where the
// text was cut.
struct ActivityHit {
    ActivityItem activity;
    std::string snippet;
    bool operator==(const ActivityHit&) const = default;
};

// {"activity": {...}, "snippet": "..."}
void write_json(json::Writer& w, const ActivityHit& hit);

[[nodiscard]] inline Result<ActivityItem> activity_from_row(const Statement& row) {
    return activity_row(row);
}

// Where an activity's best hit lies: one of its snapshots (by rowid) or its own fields.
struct HitSource {
    int64_t rowid = 0;
    bool fields = false;
};

// One search pass's best hit per activity: (score, where), lower scores better.
using HitMap = std::unordered_map<int64_t, std::pair<double, HitSource>>;

// Records a hit: it replaces the activity's entry only with a strictly lower score, so on equal
// scores the row seen first stays.
void keep_best_hit(HitMap& hits, int64_t activity_id, double score, HitSource source);

}  // namespace kv::store
