// The wish for an organisation sync soon: a process-wide optional instant (ms since 1970)
// from which on the sync runner's next tick runs a sync. Whoever changes something that the
// organisation's members share brings it forward (`request_sync_soon`); the runner clears it
// when it starts a sync. One value behind its own lock (base::lock), held only to read or
// write it: never together with the Store or the Settings lock. Any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/lock.h"

namespace kv::sync {

// How soon a wished-for sync runs: 20 seconds, so that a few changes in a row go in one sync.
inline constexpr int64_t kSyncSoonMs = 20'000;

[[nodiscard]] base::Guarded<std::optional<int64_t>>& sync_requested_at();

// Sets the wish to `now` + kSyncSoonMs (a clock before 1970 counts as 0), unless it already
// holds an instant no later than that. Answers the instant now wished for.
int64_t request_sync_soon(int64_t now);

}  // namespace kv::sync
