// Bodies of the Map's commands: the entity graph, the whole board (graph, recent memories, the
// user's layout, links and notes, the memories placed on it, the organisation's items), the
// circle of the last 30 days around the user's why, and the changes of the user's layout. And
// the Explore page's figures and sentences.
//
// Command tasks, any thread of the async run time. graph and board read under one hold of the
// Store lock, so an answer is one consistent view; circle copies the why under the Settings
// lock, embeds it with no lock held, then reads under the Store lock (never both locks at
// once). None emits an event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/circle_dots.h"
#include "shell/host/host.h"
#include "state/fwd.h"
#include "store/board.h"
#include "store/day_records.h"
#include "store/entity_graph.h"
#include "store/knowledge_records.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultGraphNodes = 150;
inline constexpr uint32_t kDefaultBoardNodes = 200;
inline constexpr uint32_t kMostGraphNodes = 1000;
inline constexpr uint32_t kDefaultBoardMemories = 120;
inline constexpr uint32_t kMostBoardMemories = 100'000;
inline constexpr uint32_t kBoardOrgItems = 300;
inline constexpr std::string_view kSelfLink = "A node cannot link to itself";

// The memory a board key names: "m:" then an optional sign and decimal digits within the
// signed 64-bit range; none for any other key.
[[nodiscard]] std::optional<int64_t> memory_of_key(std::string_view key);

// {"nodes", "edges", "memories", "positions", "links", "notes", "placed", "org"}; positions
// as [key, x, y].
struct BoardView {
    store::EntityGraph graph;
    std::vector<store::BoardMemory> memories;
    std::vector<store::BoardPosition> positions;
    std::vector<store::BoardLink> links;
    std::vector<store::BoardNote> notes;
    std::vector<store::MemoryCard> placed;
    std::vector<store::OrgMemory> org;
};
void write_json(json::Writer& w, const BoardView& board);

// {"why", "how", "projects", "dots", "days"}; projects as [name, mentions], days newest first
// as [day, score, memories, near].
struct CircleView {
    std::string why;
    std::vector<std::string> how;
    std::vector<std::pair<std::string, int64_t>> projects;
    std::vector<CircleDot> dots;
    std::vector<store::AlignmentDay> days;
};
void write_json(json::Writer& w, const CircleView& circle);

[[nodiscard]] Result<store::EntityGraph> graph(state::AppState& state,
                                               std::optional<uint32_t> max_nodes,
                                               std::optional<int64_t> min_mentions);
[[nodiscard]] Result<BoardView> board(state::AppState& state, std::optional<int64_t> since,
                                      std::optional<uint32_t> max_nodes,
                                      std::optional<int64_t> min_mentions,
                                      std::optional<uint32_t> max_memories);
[[nodiscard]] Result<CircleView> circle(state::AppState& state);

// Both numbers place the node; either missing removes its place.
[[nodiscard]] Status set_board_position(state::AppState& state, std::string key,
                                        std::optional<double> x, std::optional<double> y);
[[nodiscard]] Status set_board_note(state::AppState& state, std::string key, std::string text,
                                    double x, double y);
// The pair's link id; equal keys (byte for byte) are refused with kSelfLink.
[[nodiscard]] Result<int64_t> add_board_link(state::AppState& state, std::string from_key,
                                             std::string to_key, std::optional<std::string> label);
// The label trimmed; an unknown id (removed in another window) changes nothing and is no error.
[[nodiscard]] Status set_board_link_label(state::AppState& state, int64_t id, std::string label);
[[nodiscard]] Status remove_board_link(state::AppState& state, int64_t id);
[[nodiscard]] Status remove_board_node(state::AppState& state, std::string key);

// The Explore figures of the last 30 days, and the insight sentences.
[[nodiscard]] Result<shell::JsonText> explore(state::AppState& state);
[[nodiscard]] Result<std::vector<std::string>> insights(state::AppState& state);

}  // namespace kv::commands
