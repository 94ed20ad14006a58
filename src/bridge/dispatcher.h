// The command dispatcher: where every command call of the front end arrives.
//
// `invoke_dispatch` finds the call's name in the command table (bridge/command_table.h) and
//   - runs a synchronous command at once, on the calling thread, answering before it returns;
//   - moves an asynchronous call whole into a new task on the async run time and returns at
//     once (nothing of the call is read before the hand-over; no handle to the task is kept);
//   - moves a call of a command that can run for long whole into its command's lane of the
//     async run time (one call of the command at a time, the next queued behind it, none on
//     the workers) and returns at once; a search, the same into the searches' lane, where up
//     to four run at once;
//   - leaves a name that is not in the table untouched and returns false.
// `command_handler` is what start-up registers with the host: it dispatches, and answers a name
// that is not in the table with "Command {} not found".
//
// Every call taken is answered exactly once: by its body's result or error text, by the first
// argument that fails, or, when the body fails unexpectedly (an exception), by "The command {}
// failed unexpectedly: {}". An error answer repeats none of the caller's long texts whole
// (bridge/error_bound.h). Only `restart_app` stays unanswered, on purpose. While a body
// runs, its command's name is the kind of write that a refusal for lack of space is logged
// under (store/damage.h).
//
// The dispatcher keeps no state and takes no lock; it may be entered from any thread.
#pragma once

#include "bridge/async_runtime.h"
#include "bridge/command_entry.h"
#include "shell/host/host.h"
#include "state/fwd.h"

namespace kv::bridge {

// True when the call was taken (then `call` has been moved from); false, with `call`
// untouched, when its name is not a command.
[[nodiscard]] bool invoke_dispatch(state::App& app, AsyncRuntime& runtime,
                                   shell::CommandCall& call);

// Runs `row`'s entry for the call on this thread and answers it; `call` is moved from. The
// step the dispatcher takes for every call it matched (at once, or inside the task).
void run_command(state::App& app, const CommandRow& row, shell::CommandCall& call);

// The host's command handler. `app` and `runtime` must outlive the host's loop.
[[nodiscard]] shell::Host::CommandHandler command_handler(state::App& app, AsyncRuntime& runtime);

}  // namespace kv::bridge
