// Snapshot retention: once a day, the pictures of snapshots older than `rawRetentionDays`
// days are deleted, and so are the snapshot rows of older activities whose memory is made or
// that were skipped, except those of meetings, typed notes, voice notes, connector items and
// documents (file addresses). 0 days or less turns it off.
//
// Runs on the memory engine's thread, one of its periodic jobs. It takes the Settings lock,
// the last-sweep lock and the Store lock one at a time, never nested; the Store lock is held
// while the picture files are deleted and again for the row deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/lock.h"
#include "store/settings.h"
#include "store/store.h"

namespace kv::capture {

inline constexpr int64_t kDayMs = 86'400'000;

// The time of the last sweep of this run, absent at start (one per process).
[[nodiscard]] base::Guarded<std::optional<int64_t>>& last_retention_sweep();

// The app names whose snapshots retention never removes: "Meeting", "Note", "Voice note",
// then the names of the connectors that load from the connectors folder.
[[nodiscard]] std::vector<std::string> spared_sources(std::span<const std::string> connector_names);

// One sweep when at least a day has passed since the last one of this run (the time is
// recorded first, so that a failing sweep is not repeated within the day). A picture is
// deleted only inside the data folder's "shots" folder; its path is forgotten once its file is
// gone, and kept when the file could not be deleted, so that the next sweep tries again.
// Answers whether snapshot rows were deleted (the engine then goes on at once).
[[nodiscard]] bool retention_sweep(
    base::Guarded<store::Settings>& settings, base::Guarded<store::Store>& store,
    std::span<const std::string> connector_names, int64_t now,
    base::Guarded<std::optional<int64_t>>& last_sweep = last_retention_sweep());

}  // namespace kv::capture
