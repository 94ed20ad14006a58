// An entity's written profile: who or what a person, organisation or project is, how the user
// knows it, what was worked on, the figures, dates and decisions, and what is still open,
// written by the Ask pipeline from the user's own memories and stored on the entity's row. A
// stored profile is reused until the entity is seen again after it was written (or `force`).
//
// Runs on the thread of the `entity_profile` command. The Store lock is taken for the entity,
// for the stored profile and for the update, each briefly and never across the model call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/day_briefing.h"
#include "runtime/stream.h"
#include "state/fwd.h"

namespace kv::engine {

// "Who is {name}?" for a person, "What is {name}?" for an organisation, "What is the state of
// {name}?" for anything else, followed by the request for a profile.
[[nodiscard]] std::string profile_question(std::string_view kind, std::string_view name);

// The entity's profile: the stored one while current (sent to `sink` as one piece, no
// sources) unless `force`, else written anew (streamed to `sink`) and stored. The store's
// error for an unknown id, with nothing sent.
[[nodiscard]] Result<WrittenRecap> refresh_entity_profile(state::AppState& state, const AskEnv& env,
                                                          int64_t id, bool force,
                                                          const runtime::TokenFn& sink);

}  // namespace kv::engine
