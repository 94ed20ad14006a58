// The commands that hurry the memory engine along: `process_now` only wakes it; `run_connector`
// queues a connector for its connector job and wakes it. Neither fails or emits anything.
// Command tasks, any thread; the queue's lock is held only for the append, and the wake flag
// is raised after it is let go.
#pragma once

#include <string>

#include "state/fwd.h"

namespace kv::commands {

void process_now(state::AppState& state);

// Appends the id as given (not trimmed, not checked; an id already queued is queued again).
void run_connector(state::AppState& state, std::string id);

}  // namespace kv::commands
