// The thread that carries one question to its events: "ask-token" for every piece of the
// answer as it is written, then one "ask-done" with the result, then, after a success, at most
// one "ask-followups". The answer joins the stored conversation only after a successful run.
//
// Each question runs on a detached thread of its own named "ask" (several at once, each with
// its own request id). It counts as a foreground model call (state::ModelInUse) from just
// before the pipeline starts until just after it returns, and passes the thread gate
// (base/thread_gate.h): the end of the event loop waits for a question under way, and no event
// goes out once the gate is closed. The Store lock is taken only for the stored answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/thread_gate.h"
#include "engine/ask_env.h"
#include "engine/ask_turn.h"
#include "runtime/events.h"
#include "state/fwd.h"

namespace kv::engine {

struct AskRequest {
    uint64_t id = 0;  // every event of the request carries it
    std::string question;
    std::vector<AskTurn> history;  // the argument; empty when none was given
    bool draft = false;
    std::optional<int64_t> conversation_id;  // only when the question was stored there
};

// The body of thread "ask". The history is the request's, else the stored conversation's last
// three turns, else none.
void ask_thread(state::AppState& state, const AskEnv& env, const runtime::EmitFn& emit,
                AskRequest request);

// The body of a question's thread, given the state, the program's Ask environment and an emit
// that goes quiet once the thread gate closes.
using AskBody = std::function<void(state::AppState&, const AskEnv&, const runtime::EmitFn&)>;

// Starts thread `name` running `body` behind a thread gate of its own (it holds the state only
// while it runs) and returns at once; "spawn {name}: {reason}" (also logged) when no thread can
// start. Every ask-like thread starts this way.
[[nodiscard]] Status spawn_gated_ask(state::App& app, std::string_view name, AskBody body);

// Starts thread "ask" for the request, with the program's engine choice and the application's
// windows; returns at once. "spawn ask: {reason}" (also logged) when no thread can start.
[[nodiscard]] Status spawn_ask(state::App& app, AskRequest request);

// Starts a detached thread named `name` that runs `body` with the application's state (and
// the program's Ask environment) inside a thread gate of its own, so that the end of the event
// loop waits for it; nothing runs once the state is gone or the gate is closed. `body` is also
// given the gate, to send nothing after it closed. The system's reason when no thread starts.
using GatedBody = std::function<void(state::AppState&, const AskEnv&, const base::ThreadGate&)>;
[[nodiscard]] Status spawn_with_state(state::App& app, std::string name, GatedBody body);

}  // namespace kv::engine
