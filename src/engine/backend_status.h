// What the memory engine writes into the live engine status (state/engine_status.h) that needs
// the engine's own records: the engine and model of a pass, and the labels by which a target
// is shown. Same lock rules as the status's other setters. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_choice.h"
#include "runtime/target.h"
#include "state/engine_status.h"
#include "state/fwd.h"

namespace kv::engine {

using state::EngineStatus;

// The engine choice of a pass (a target, none for the bundled runtime, or the error that
// choosing gave) and the chat model file: `busy` false, and `available`, `model`,
// `backend` and `detail` from the choice ("idle" for the bundled runtime, "ready" for a
// target, the error text for an error, which leaves `backend` alone).
void set_backend(state::AppState& state, const EngineChoice& choice, std::string_view model_file);

// The model name shown for a target: the cloud model for the two cloud kinds; for a relay the
// model it last reported (runtime::served_model), else "managed"; none for the local server.
[[nodiscard]] std::optional<std::string> target_model_label(const runtime::ModelTarget& target);
// The same with the relay's reported model given.
[[nodiscard]] std::optional<std::string> target_model_label(
    const runtime::ModelTarget& target, const std::optional<std::string>& served_model);

// The engine label of a target, as `backend` shows it.
[[nodiscard]] std::string_view target_backend_label(const runtime::ModelTarget& target);

}  // namespace kv::engine
