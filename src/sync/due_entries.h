// Which entries of the organisation outbox a sync cycle pushes. The cycle stores the rebuilt
// outbox whole first and applies this rule to that same list. Pure: no lock, no store, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/outbox_entry.h"

namespace kv::sync {

// A cycle pushes at most this many entries; the rest wait in the stored outbox.
inline constexpr size_t kMaxDueEntries = 40;

// Copies of the due entries, in list order, at most 40: every entry when `manual` (the user's
// sync_now), else those whose next_at is at or before `now` (the cycle's one clock reading).
// Entries after the fortieth due one are not looked at.
[[nodiscard]] std::vector<store::OutboxEntry> due_entries(
    const std::vector<store::OutboxEntry>& outbox, bool manual, int64_t now);

}  // namespace kv::sync
