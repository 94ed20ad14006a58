// The commands that hurry the memory engine along: `process_now` only wakes it; `run_connector`
// queues a connector for its connector job and wakes it. Neither emits anything.
// Command tasks, any thread; the queue's lock is held only for the append, and the wake flag
// is raised after it is let go.
#pragma once

#include <string>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::commands {

void process_now(state::AppState& state);

// Appends the id as given (not trimmed; an id already queued is queued again), once the
// connectors folder holds a connector of that id that loads: otherwise refused with "No
// connector has the id \"{id}\"." or "The connector {id} cannot run: {why it did not load}",
// nothing queued.
[[nodiscard]] Status run_connector(state::AppState& state, std::string id);

}  // namespace kv::commands
