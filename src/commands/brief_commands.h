// Bodies of the memory-gap, recap and entity-profile commands. `memory_gaps` answers at once;
// `recap` and `entity_profile` take the next request id of the ask-like commands, start a
// thread of their own and answer the id: the thread streams the written text as "ask-token"
// {id, token} and ends with one "ask-done" (an AskResult under the same id, the error in its
// `error` on failure). Neither emits a "-changed" event.
//
// Command tasks, any thread of the async run time; the threads pass the thread gate of the
// ask-like threads, so nothing is sent once the event loop has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/fwd.h"
#include "store/insights.h"

namespace kv::commands {

// Never fails: a source that cannot be read adds nothing.
[[nodiscard]] std::vector<store::MemoryGap> memory_gaps(state::AppState& state);

// The recap of the day, week or month holding `ms`: `span` "day" or "month", anything else the
// week; without `span`, the week when `week` is true, else the day.
[[nodiscard]] Result<uint64_t> recap(state::App& app, int64_t ms, std::optional<bool> force,
                                     std::optional<bool> week, std::optional<std::string> span);

[[nodiscard]] Result<uint64_t> entity_profile(state::App& app, int64_t id,
                                              std::optional<bool> force);

}  // namespace kv::commands
