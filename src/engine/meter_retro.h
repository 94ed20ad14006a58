// The one-time retro metering: with usage metering on (meter/meter.h), the activities of the
// last seven days that have a memory are metered once per data folder, as if the engine had
// just turned them into memories, and the marker "meter-retro-done" beside the database file
// records that it ran (its text: the number of activities metered).
//
// The body of the thread "meter-retro". Takes the Store lock for the one listing and then
// once per activity for its text; `meter::record` takes no Store lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kRetroDoneFile = "meter-retro-done";
inline constexpr int64_t kRetroSpanMs = 604'800'000;  // seven days

// Returns at once when metering is off or the marker exists. A failed listing logs
// "meter: retro rows: {}" and leaves no marker, so that the next start tries again.
void meter_retro(state::AppState& state);
// The same at a given time (ms since 1970).
void meter_retro(state::AppState& state, int64_t now);

}  // namespace kv::engine
