#include "signals/screen_connections.h"

#include <algorithm>
#include <unordered_map>

#include "base/lock.h"
#include "state/app_state.h"

namespace kv::signals {
namespace {

constexpr uint32_t kOnScreen = 2;
constexpr uint32_t kGraphNodes = 300;
constexpr size_t kListed = 2;
constexpr size_t kLookedAt = 2;

}  // namespace

Connections connections_in_graph(const std::vector<store::Entity>& on_screen,
                                 const store::EntityGraph& graph) {
    std::unordered_map<int64_t, const std::string*> names;
    for (const store::Entity& node : graph.nodes) names.emplace(node.id, &node.name);
    const auto shown = [&](int64_t id) {
        return std::ranges::any_of(on_screen, [id](const store::Entity& e) { return e.id == id; });
    };
    Connections result;
    for (const store::Entity& entity : on_screen) {
        std::vector<std::pair<int64_t, int64_t>> edges;  // (other entity, count), edge order
        for (const store::GraphEdge& edge : graph.edges) {
            if (edge.source == entity.id)
                edges.emplace_back(edge.target, edge.weight);
            else if (edge.target == entity.id)
                edges.emplace_back(edge.source, edge.weight);
        }
        std::ranges::stable_sort(edges,
                                 [](const auto& a, const auto& b) { return a.second > b.second; });
        for (size_t i = 0; i < std::min(kLookedAt, edges.size()); ++i) {
            const auto [other, count] = edges[i];
            const auto name = names.find(other);
            if (name == names.end() || shown(other)) continue;
            if (std::ranges::any_of(
                    result, [&](const auto& listed) { return listed.first == *name->second; }))
                continue;
            result.emplace_back(*name->second, count);
        }
    }
    if (result.size() > kListed) result.resize(kListed);
    return result;
}

Connections screen_connections(state::AppState& state, std::string_view text) {
    auto store = base::lock(state.store);
    auto on_screen = store->entities_in_text(text, kOnScreen);
    if (!on_screen || on_screen->empty()) return {};
    auto graph = store->entity_graph(kGraphNodes, 1);
    if (!graph) return {};
    return connections_in_graph(*on_screen, *graph);
}

}  // namespace kv::signals
