// How close each remembered activity comes to the why the user wrote down (the Settings'
// `purposeWhy` and their ways, `purposeHow`): the similarities of the memories nearest to
// that text by meaning. Signal scoring boosts signals near the why, and the alignment of days
// counts the memories near it.
//
// `why_similarity` runs on the caller's thread: it takes the Settings lock for one copy, asks
// for the embedding with no lock held (which may start the embedding server) and takes the
// Store lock for the one vector search. Never two locks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/fwd.h"

namespace kv::signals {

// The embedding of a search text by meaning (the memory engine's `embed_query`), handed down
// by the caller: none when no embedding can be had.
using QueryEmbedder =
    std::function<std::optional<std::vector<float>>(state::AppState&, std::string_view)>;

// Memory id → similarity to the why, at most the 400 nearest memories; empty without a why.
using WhySimilarity = std::unordered_map<int64_t, double>;

// The nearest memories looked at.
inline constexpr uint32_t kWhyNeighbours = 400;

// The why trimmed, a line break, the ways joined by line breaks; the whole trimmed again.
[[nodiscard]] std::string why_text(std::string_view why, const std::vector<std::string>& ways);

// The similarities of the memories nearest to the why text (kept or not). Empty when the why
// text has 11 characters or fewer, no embedding can be had or the search fails; never fails.
[[nodiscard]] WhySimilarity why_similarity(state::AppState& state, const QueryEmbedder& embed);

}  // namespace kv::signals
