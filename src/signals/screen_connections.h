// Who or what is usually connected to what is on screen: the known entities that a text names
// and, from the co-occurrence graph of entities in shared memories, at most two connected
// entities that are not on screen themselves, each with the number of memories the pair shares.
// The notch's description of the window in front adds them.
//
// Runs on the command's task and holds the Store lock for the whole computation (both queries).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/fwd.h"
#include "store/entity_graph.h"
#include "store/knowledge_records.h"

namespace kv::signals {

// (name, shared memories) pairs.
using Connections = std::vector<std::pair<std::string, int64_t>>;

// From the on-screen entities (best first) and the graph: for each, its two strongest edges
// (a stable sort by count; each one looked at uses up a place, listed or not), skipping a
// neighbour outside the graph's nodes, one on screen, or a name already listed; the first two.
[[nodiscard]] Connections connections_in_graph(const std::vector<store::Entity>& on_screen,
                                               const store::EntityGraph& graph);

// The connections of the entities the text names (at most two of them); empty when the text
// names none (the graph is not read then) or a query fails. Never fails.
[[nodiscard]] Connections screen_connections(state::AppState& state, std::string_view text);

}  // namespace kv::signals
