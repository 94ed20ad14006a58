#include "commands/calendar_commands.h"

#include <algorithm>

namespace kv::commands {

Result<std::vector<integrations::Event>> upcoming_events(state::AppState& state,
                                                         std::optional<uint32_t> hours) {
    return integrations::upcoming_events_for(
        state, int64_t{std::min(hours.value_or(kDefaultEventHours), kMostEventHours)});
}

}  // namespace kv::commands
