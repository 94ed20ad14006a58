// Idle unloading: on a small laptop running on battery the local model servers are stopped
// after 45 minutes without a model call, and started again by the next call that needs them.
//
// The model-use clock is one process-wide optional monotonic instant behind its own lock
// (base::lock), held only to stamp it or to compare it. Model calls stamp it as they start;
// nothing else does (status updates, health checks and server starts do not count as use).
// `idle_unload` runs on the memory-engine thread and holds no lock while it stops the servers,
// logs or writes the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "state/fwd.h"

namespace kv::engine {

using MonotonicTime = std::chrono::steady_clock::time_point;

// Models count as idle only after more than this without a call (exactly 45 min is not enough).
inline constexpr std::chrono::seconds kModelIdleLimit{2'700};
// Below this much physical memory (9 GiB) a computer on battery unloads idle models.
inline constexpr uint64_t kUnloadMemoryBytes = 9ULL << 30;

// Stamps the clock with the current monotonic instant, at the start of a model call.
void touch_model_use();

// The last stamp; none at start and after an unload.
[[nodiscard]] std::optional<MonotonicTime> last_model_use();

// What the unloading rule looks at.
struct IdleFacts {
    bool on_battery = false;
    std::optional<uint64_t> memory_bytes;  // none: the size could not be read
    MonotonicTime now;
};

// Stops both model servers when the computer runs on battery, has less than 9 GiB of memory
// (or its size cannot be read), the clock was stamped more than 45 minutes ago and a server
// runs; then the clock is made absent, "engine: models unloaded after 45 min idle" is logged
// and the status's `detail` reads "idle, models unloaded".
void idle_unload(state::AppState& state);
void idle_unload(state::AppState& state, const IdleFacts& facts);

}  // namespace kv::engine
