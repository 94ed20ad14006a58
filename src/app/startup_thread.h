// The thread "startup": start-up's work that may take long and must not hold up the windows.
// It sweeps an older database's memories and activities for secrets (app/start_cleanup.h) and,
// when start-up held the memory engine back for them, starts it once they are done; then it
// cleans again the stored snapshots that lack their reading (capture/startup_reclean.h), then
// processes the meetings whose recording was never processed (engine/recording.h) and starts
// the folder watcher. Started once, at the end of the setup step; a thread that cannot start
// is logged and start-up goes on (the engine then starts at once).
//
// The work goes in batches, each under its own short hold of the Store lock, so that the
// windows, get_status, capture and the engine are served between them; the state's
// `startup_work` flag is raised until the last batch is done, and get_status tells it.
// The thread holds the state weakly behind a thread gate (base/thread_gate.h), entered for one
// batch at a time: the end of the loop waits for one batch at most, and the next start goes on
// after the last one committed.
#pragma once

#include <memory>

#include "state/fwd.h"

namespace kv::app {

// `engine_waits`: the memory engine is started by this thread once the sweeps are done.
void spawn_startup_thread(state::App& app, const std::shared_ptr<state::AppState>& state,
                          bool engine_waits);

}  // namespace kv::app
