// Activities as they are listed (`ActivityItem`, read from ACTIVITY_COLUMNS by
// activity_from_row) and the search over everything captured, memory or not: the snapshot
// text and the activity's own fields, one hit per activity with a marked excerpt. Called under
// the Store lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/record.h"
#include "lib/result.h"
#include "store/db.h"

namespace kv::store {

// JSON: {"id", "appName", "appPath", "windowTitle", "url", "startedAt", "endedAt",
// "snapshotCount", "preview", "scope"}, all ten always written.
struct ActivityItem {
    int64_t id = 0;
    std::string app_name;
    std::optional<std::string> app_path;
    std::string window_title;
    std::optional<std::string> url;
    int64_t started_at = 0;
    int64_t ended_at = 0;
    int64_t snapshot_count = 0;
    std::optional<std::string> preview;  // the first 240 characters of the latest snapshot
    std::string scope;
    bool operator==(const ActivityItem&) const = default;
    static const json::Record<ActivityItem>& json_record();
};

// The snippet marks each matched term with U+0001 before and U+0002 after, and "…" where the
// text was cut.
struct ActivityHit {
    ActivityItem activity;
    std::string snippet;
    bool operator==(const ActivityHit&) const = default;
    static const json::Record<ActivityHit>& json_record();
};

// The columns of every statement that reads an ActivityItem, between "SELECT " and its FROM.
extern const std::string_view ACTIVITY_COLUMNS;

[[nodiscard]] Result<ActivityItem> activity_from_row(const Statement& row);

// One search pass's best hit per activity: (score, snippet), lower scores better.
using HitMap = std::unordered_map<int64_t, std::pair<double, std::string>>;

// Records a hit: it replaces the activity's entry only with a strictly lower score, so on equal
// scores the row seen first stays.
void keep_best_hit(HitMap& hits, int64_t activity_id, double score, std::string snippet);

}  // namespace kv::store
