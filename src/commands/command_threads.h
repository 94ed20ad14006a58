// The threads that commands start for work that takes long (notes of a meeting, an entity's
// profile, a recap, the Notion import, the signals refresh after new purposes), and the one
// filter of the memories list that lives beside them.
//
// A command starts its thread with `start_command_thread` and answers at once; the thread
// reports back through events or the log, never through the command. Each thread owns what it
// was given: a shared reference to the application state, released when the thread ends, the
// application handle (which outlives the event loop's commands), and the request's own values
// captured in its body. Every thread is detached and unnamed.
//
// Any thread may start one. A thread that cannot be started fails the command with "failed to
// spawn thread" rather than ending the program; a command that has already done its work
// (update_settings, saved by then) logs it instead.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/fwd.h"
#include "store/memory_card.h"

namespace kv::commands {

inline constexpr std::string_view kThreadNotStarted = "failed to spawn thread";

using CommandThreadBody = std::move_only_function<void(state::App&, state::AppState&)>;

// Starts `body` on a detached thread of its own with the handle and the state.
[[nodiscard]] Status start_command_thread(state::App& app, std::shared_ptr<state::AppState> state,
                                          CommandThreadBody body);

// While one exists, every start_command_thread fails as a system out of threads would (tests).
class ScopedThreadStartFailure {
  public:
    ScopedThreadStartFailure();
    ~ScopedThreadStartFailure();
    ScopedThreadStartFailure(const ScopedThreadStartFailure&) = delete;
    ScopedThreadStartFailure& operator=(const ScopedThreadStartFailure&) = delete;
};

// list_memories with droppedOnly: keeps, in order, the cards the user dropped (feedback
// exactly "ignore") and the cards without feedback that the model did not keep; a card with
// any other feedback ("keep" among them) goes.
void keep_dropped_only(std::vector<store::MemoryCard>& cards);

}  // namespace kv::commands
