// Start-up's part in the memory engine: starts the threads "meter-retro" and "memory-engine"
// (engine/memory_engine.h) over the shared application state. Runs once, on the main thread,
// after capture has started.
//
// Both threads hold the state only weakly, behind a thread gate (base/thread_gate.h): a pass
// or the metering sweep takes it while it runs, a wait between passes holds only the wake
// flag, and once the loop has ended (`close_thread_gates`) no new pass starts and the one
// under way is waited for, for a bounded time.
#pragma once

#include <memory>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::app {

// Fails with "spawn memory engine: {cause}" when the engine's thread cannot start.
[[nodiscard]] Status start_memory_engine(state::App& app,
                                         const std::shared_ptr<state::AppState>& state);

}  // namespace kv::app
