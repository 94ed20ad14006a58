// The thread "ask-screen", which carries one question about the screen to its events:
// "ask-token" for every piece of the answer as it is written, then one "ask-done" whose
// `followups` and `unverified` are empty and whose `checked` and `scopeFixed` are false (a
// screen question has neither checks nor follow-ups), or whose `error` carries the failure.
//
// It counts as a foreground model call (state::ModelInUse) around the answer, passes the
// thread gate like the other ask threads, and reads no history from a stored conversation:
// the overlay sends its own turns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/ask_turn.h"
#include "runtime/events.h"
#include "state/fwd.h"

namespace kv::commands {

struct ScreenQuestion {
    uint64_t id = 0;  // every event of the request carries it
    std::string question;
    std::vector<engine::AskTurn> history;
};

void ask_screen_thread(state::AppState& state, const engine::AskEnv& env,
                       const runtime::EmitFn& emit, const ScreenQuestion& request);

// Starts the thread for the request and returns at once; "spawn ask-screen: {reason}" (also
// logged) when it cannot start.
[[nodiscard]] Status spawn_ask_screen(state::App& app, ScreenQuestion request);

}  // namespace kv::commands
