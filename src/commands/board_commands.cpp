#include "commands/board_commands.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <ranges>
#include <utility>

#include "base/clock.h"
#include "base/unicode.h"
#include "engine/query_embedding.h"
#include "json/record.h"
#include "state/app_state.h"
#include "store/explore.h"
#include "store/memory_card.h"
#include "store/store.h"
#include "sync/membership.h"

namespace kv::commands {
namespace {

constexpr int64_t kCircleWindowMs = 2'592'000'000;  // 30 days back
constexpr int64_t kCircleAheadMs = 86'400'000;      // and a day ahead
constexpr uint32_t kCircleCards = 400;
constexpr uint32_t kCircleHits = 600;
constexpr uint32_t kCircleProjects = 12;
constexpr int64_t kCircleDays = 30;
// A purpose shorter than this says too little to compare memories with.
constexpr size_t kShortestPurpose = 12;

int64_t now_ms() {
    return std::max<int64_t>(base::now_ms(), 0);
}

// The closeness of the memories to the why, by memory id; empty when the purpose is too short,
// no vector can be made, or the search fails.
std::map<int64_t, double> closeness_to(state::AppState& state, const std::string& why,
                                       const std::vector<std::string>& how) {
    std::string purpose(base::trim(why));
    purpose += '\n';
    for (size_t i = 0; i < how.size(); ++i) {
        if (i > 0) purpose += '\n';
        purpose += how[i];
    }
    std::map<int64_t, double> closeness;
    if (base::char_count(base::trim(purpose)) < kShortestPurpose) return closeness;
    const std::optional<std::vector<float>> vector = engine::embed_query(state, purpose);
    if (!vector) return closeness;
    auto hits = base::lock(state.store)->semantic_memories(*vector, false, kCircleHits);
    if (!hits) return closeness;
    for (const auto& [id, similarity] : *hits) closeness.emplace(id, similarity);
    return closeness;
}

}  // namespace

std::optional<int64_t> memory_of_key(std::string_view key) {
    if (!key.starts_with("m:")) return std::nullopt;
    std::string_view rest = key.substr(2);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string digits = (negative ? "-" : "") + std::string(rest);
    int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

void write_json(json::Writer& w, const BoardView& board) {
    w.begin_object();
    json::member(w, "nodes", board.graph.nodes);
    json::member(w, "edges", board.graph.edges);
    json::member(w, "memories", board.memories);
    w.key("positions");
    w.begin_array();
    for (const store::BoardPosition& position : board.positions) {
        w.begin_array();
        w.string(position.node_key);
        w.number_or_null(position.x);
        w.number_or_null(position.y);
        w.end_array();
    }
    w.end_array();
    json::member(w, "links", board.links);
    json::member(w, "notes", board.notes);
    json::member(w, "placed", board.placed);
    json::member(w, "org", board.org);
    w.end_object();
}

void write_json(json::Writer& w, const CircleView& circle) {
    w.begin_object();
    json::member(w, "why", circle.why);
    json::member(w, "how", circle.how);
    json::member(w, "projects", circle.projects);
    json::member(w, "dots", circle.dots);
    w.key("days");
    w.begin_array();
    for (const store::AlignmentDay& day : circle.days) {
        w.begin_array();
        w.string(day.day);
        w.number_or_null(day.score);
        w.integer(day.memories);
        w.integer(day.near);
        w.end_array();
    }
    w.end_array();
    w.end_object();
}

Result<store::EntityGraph> graph(state::AppState& state, std::optional<uint32_t> max_nodes,
                                 std::optional<int64_t> min_mentions) {
    const uint32_t nodes = std::min(max_nodes.value_or(kDefaultGraphNodes), kMostGraphNodes);
    return state::read_store(state, [&](store::Store& store) {
        return store.entity_graph(nodes, min_mentions.value_or(1));
    });
}

Result<BoardView> board(state::AppState& state, std::optional<int64_t> since,
                        std::optional<uint32_t> max_nodes, std::optional<int64_t> min_mentions,
                        std::optional<uint32_t> max_memories) {
    const uint32_t nodes = std::min(max_nodes.value_or(kDefaultBoardNodes), kMostGraphNodes);
    const uint32_t memories =
        std::min(max_memories.value_or(kDefaultBoardMemories), kMostBoardMemories);
    // Read before the Store lock: the first read of the membership may go to the keyring.
    const bool member = sync::membership::current().has_value();
    // On the read connection: one state of the database, and the writers go on meanwhile.
    return state::read_store(state, [&](store::Store& store) -> Result<BoardView> {
        BoardView view;
        view.graph = KV_TRY(store.entity_graph(nodes, min_mentions.value_or(1)));
        view.memories = KV_TRY(store.board_memories(since.value_or(0), memories));
        view.positions = KV_TRY(store.board_positions());
        view.links = KV_TRY(store.board_links());
        view.notes = KV_TRY(store.board_notes());
        // A placed memory that is gone, or that cannot be read, is left off the board.
        for (const store::BoardPosition& position : view.positions) {
            const std::optional<int64_t> id = memory_of_key(position.node_key);
            if (!id) continue;
            auto card = store.memory_card(*id);
            if (card && *card) view.placed.push_back(std::move(**card));
        }
        if (member) {
            auto org = store.recent_org_memories(std::nullopt, kBoardOrgItems);
            if (org) view.org = std::move(*org);
        }
        return view;
    });
}

Result<CircleView> circle(state::AppState& state) {
    CircleView view;
    {
        auto settings = base::lock(state.settings);
        view.why = settings->purposeWhy;
        view.how = settings->purposeHow;
    }
    const std::map<int64_t, double> closeness = closeness_to(state, view.why, view.how);
    const int64_t now = now_ms();
    auto store = base::lock(state.store);
    const std::vector<store::MemoryCard> cards =
        KV_TRY(store->cards_between(now - kCircleWindowMs, now + kCircleAheadMs, kCircleCards));
    const std::vector<store::Entity> projects =
        KV_TRY(store->find_entities("project", std::nullopt, kCircleProjects));
    std::vector<std::string> names;
    for (const store::Entity& project : projects) {
        names.push_back(project.name);
        view.projects.emplace_back(project.name, project.mentions);
    }
    view.dots = circle_dots(cards, names, closeness);
    // The store gives the newest days oldest first; the circle shows them newest first.
    view.days = KV_TRY(store->alignment_days(kCircleDays));
    std::ranges::reverse(view.days);
    return view;
}

Status set_board_position(state::AppState& state, std::string key, std::optional<double> x,
                          std::optional<double> y) {
    auto store = base::lock(state.store);
    if (x && y) return store->put_board_position(key, *x, *y);
    return store->remove_board_position(key);
}

Status set_board_note(state::AppState& state, std::string key, std::string text, double x,
                      double y) {
    const int64_t now = now_ms();
    auto store = base::lock(state.store);
    KV_TRY(store->put_board_note(key, text, now));
    return store->put_board_position(key, x, y);
}

Result<int64_t> add_board_link(state::AppState& state, std::string from_key, std::string to_key,
                               std::optional<std::string> label) {
    if (from_key == to_key) return fail(std::string(kSelfLink));
    const int64_t now = now_ms();
    return base::lock(state.store)->add_board_link(from_key, to_key, label.value_or(""), now);
}

Status set_board_link_label(state::AppState& state, int64_t id, std::string label) {
    KV_TRY(base::lock(state.store)->set_board_link_label(id, label));
    return ok();
}

Status remove_board_link(state::AppState& state, int64_t id) {
    return base::lock(state.store)->remove_board_link(id);
}

Status remove_board_node(state::AppState& state, std::string key) {
    return base::lock(state.store)->remove_board_node(key);
}

Result<shell::JsonText> explore(state::AppState& state) {
    const int64_t now = now_ms();
    const store::ExploreFigures figures =
        KV_TRY(state::read_store(state, [&](store::Store& store) { return store.explore(now); }));
    return shell::JsonText{figures.to_json()};
}

Result<std::vector<std::string>> insights(state::AppState& state) {
    const int64_t now = now_ms();
    return state::read_store(state, [&](store::Store& store) { return store.insights(now); });
}

}  // namespace kv::commands
