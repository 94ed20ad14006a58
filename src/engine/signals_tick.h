// The signals tick, one of the memory engine's periodic jobs: keeps today's signals fresh
// (a rebuild every 30 minutes), aligns today and yesterday with the user's why at the first
// tick of each day, reminds the user at most once a week when the last three days drifted
// away from the why, and once a day from 11:00 brings back an old memory of a recurring topic
// ("Remember when"). Its state lives for the process, behind its own mutex, and starts empty;
// the reminder's instant and the recall's day are also kept in the database (sent_marks.h), so
// that a restart does not show them again.
//
// Runs on the memory-engine thread. Its own state is locked only for short reads and writes,
// never with another lock; the Store lock only for the reads of the reminder and the recall
// and for their marks, released before the notch is updated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/fwd.h"

namespace kv::engine {

inline constexpr int64_t kRebuildEveryMs = 1'800'000;
inline constexpr int64_t kReminderEveryMs = 604'800'000;
inline constexpr int64_t kRecallFromMs = 39'600'000;  // 11:00 local time

// What the tick tells the windows: an event without payload, and a notch card.
struct TickOutlets {
    std::function<void(std::string_view event)> emit;
    std::function<void(std::string_view kind, std::string_view title,
                       const std::vector<std::string>& lines)>
        notch;
};

// One tick at `now` (ms since 1970); whether any of its steps ran.
bool signals_tick(state::AppState& state, const TickOutlets& out, int64_t now);

// Forgets the tick's state (as a restart does).
void forget_signals_tick();

}  // namespace kv::engine
