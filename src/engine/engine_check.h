// The test of the configured engine that the AI engine settings page offers: one tiny model
// call through the cloud or relay engine that the engine choice gives for writing, reported
// as a short sentence ("Works: gpt-4.1-mini", "Works: managed AI").
//
// Runs on the command task that calls it and blocks it for the call; the engine choice takes
// its own locks, and none is held during the call.
#pragma once

#include <string>

#include "base/result.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "vault/vault.h"

namespace kv::engine {

inline constexpr std::string_view kMemberRunsQuobel =
    "Your organisation runs Quobel on each computer.";
inline constexpr std::string_view kChooseOwnKey = "Choose your own OpenAI or Claude key first.";
inline constexpr std::string_view kUnexpectedShape =
    "The model answered, but not in the expected shape.";

// The sentence for the user, or the error text: the engine choice's, the model call's, one
// of the sentences above.
[[nodiscard]] Result<std::string> test_cloud_engine(state::AppState& state, vault::Vault& vault);

// The call itself for a target the engine choice gave: asks for {"ok": true} under a small
// schema with a limit of 40 tokens, and succeeds when the answer, repaired with close_json,
// reads as one JSON value of any kind (its content is not examined).
[[nodiscard]] Result<std::string> test_engine_target(const runtime::ModelTarget& target);

}  // namespace kv::engine
