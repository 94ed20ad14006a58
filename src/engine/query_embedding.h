// The embedding of a search text, for every search by meaning of Ask and of the commands, and
// the size of machine by which Ask sets its budgets.
//
// embed_query runs on the caller's thread and blocks while the embedding server starts (and,
// on first use, while its model downloads) and answers; it takes no lock of its own and must
// be called with none held (the server start takes the runtime's own locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "state/fwd.h"

namespace kv::engine {

// A machine with at least this much physical memory (16 GiB) is a large one.
inline constexpr uint64_t kLargeMachineBytes = 1ULL << 34;

// True when the total physical memory (platform::total_memory_bytes) is at least 16 GiB; a
// machine whose memory cannot be read counts as small.
[[nodiscard]] bool is_large_machine();

// The embedding of "search_query: " and the text from the local embedding server, which it
// starts when needed; the model-use clock is stamped first, so a question keeps the idle
// unloading away. None, with no error, when the server cannot be made ready or the call fails
// or gives no vector: the callers then search by words alone.
[[nodiscard]] std::optional<std::vector<float>> embed_query(state::AppState& state,
                                                            std::string_view text);

}  // namespace kv::engine
