// The thread "startup": start-up's work that may take long and must not hold up the windows.
// It cleans the stored snapshot texts again when some lack their reading, then processes the
// meetings whose recording was never processed (engine/recording.h). Started once, at the end
// of the setup step; a thread that cannot start is logged and start-up goes on.
//
// The thread holds the state weakly behind a thread gate (base/thread_gate.h), so the end of
// the loop waits for it (bounded). The Store lock is held for the re-clean alone.
#pragma once

#include <memory>

#include "state/fwd.h"

namespace kv::app {

void spawn_startup_thread(state::App& app, const std::shared_ptr<state::AppState>& state);

// The thread's body.
void startup_work(state::App& app, state::AppState& state);

}  // namespace kv::app
