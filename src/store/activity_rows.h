// The column list and row reader shared by the activity listing and the activity detail, so
// that both read an `Activity` the same way. Internal to the store's activity files.
#pragma once

#include <string_view>

#include "base/result.h"
#include "store/activities.h"
#include "store/db.h"

namespace kv::store {

// The activity's columns over `activities a`, with the newest snapshot's first 240
// characters as preview.
inline constexpr std::string_view kActivityColumns =
    "a.id, a.app_name, a.app_path, a.window_title, a.url, a.started_at, a.ended_at, "
    "a.snapshot_count,\n"
    "        (SELECT substr(s.text, 1, 240) FROM snapshots s WHERE s.activity_id = a.id ORDER BY "
    "s.captured_at DESC "
    "LIMIT 1), a.scope";

// Reads one row of `kActivityColumns`; a value of the wrong type fails the row.
[[nodiscard]] Result<Activity> activity_row(const Statement& row);

}  // namespace kv::store
