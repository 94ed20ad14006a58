// The body of `upcoming_events`: the calendar's events of the next hours for the Today page,
// the notch, the meetings page and the Settings page's first check. A command task; the
// helper runs with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "integrations/calendar.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultEventHours = 24;
inline constexpr uint32_t kMostEventHours = 336;

// The events of the next `hours` (24 when absent, at most 336; the argument is an unsigned
// count, so a negative one is refused before the body runs): none while the calendar is
// switched off, "calendar helper missing from this build" without a helper, else the helper's
// answer or its error.
[[nodiscard]] Result<std::vector<integrations::Event>> upcoming_events(
    state::AppState& state, std::optional<uint32_t> hours);

}  // namespace kv::commands
