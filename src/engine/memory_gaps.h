// The memory's gaps: what it should know and does not, in plain sentences with a question that
// fills most of them: commitments that waited more than a week ("overdue", at most one, first),
// people who came up this week with nothing written down ("person"), people who went quiet
// ("quiet"), and meetings of the last week that left no memory ("meeting"). Computed on demand,
// never stored; every source that fails gives nothing and the list is built from the rest.
//
// Runs on the caller's thread (the command's task). The Store lock is taken for the people of
// the week, once across the overdue and the quiet ones, and once per meeting; the Settings
// lock briefly; the calendar helper runs with no lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "state/fwd.h"
#include "store/insights.h"

namespace kv::engine {

inline constexpr int64_t kGapWeekMs = 604'800'000;
inline constexpr int64_t kOverdueCountLimit = 50;
inline constexpr int64_t kMeetingMarginMs = 3'600'000;

// The gaps at `now` (ms since 1970), in the order above.
[[nodiscard]] std::vector<store::MemoryGap> memory_gaps(state::AppState& state, int64_t now);

}  // namespace kv::engine
