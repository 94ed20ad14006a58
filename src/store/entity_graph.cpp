// Store::entity_graph. The edges are counted among the chosen nodes only: each node's links are
// read through idx_memory_entities_entity, and the nodes of each memory are paired here. Pairs
// of entities outside the nodes are never formed, so the cost follows the nodes' mentions, not
// every co-occurring pair of the database (which a self-join of memory_entities would group,
// under the Store lock, on every graph, board and notch call).
#include "store/entity_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "store/columns.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::store {
namespace {

// One link of a node: a memory that names it, and the node's position in the node list.
struct NodeLink {
    int64_t memory_id = 0;
    uint32_t node = 0;
    auto operator<=>(const NodeLink&) const = default;
};

}  // namespace

const json::Record<GraphEdge>& GraphEdge::json_record() {
    static const std::array fields{
        json::field<&GraphEdge::source>("source"),
        json::field<&GraphEdge::target>("target"),
        json::field<&GraphEdge::weight>("weight"),
    };
    static const json::Record<GraphEdge> record("GraphEdge", fields);
    return record;
}

const json::Record<EntityGraph>& EntityGraph::json_record() {
    static const std::array fields{
        json::field<&EntityGraph::nodes>("nodes"),
        json::field<&EntityGraph::edges>("edges"),
    };
    static const json::Record<EntityGraph> record("EntityGraph", fields);
    return record;
}

Result<EntityGraph> EntityStore::entity_graph(uint32_t limit, int64_t min_mentions) {
    EntityGraph graph;
    {
        Statement select = KV_TRY(db_.prepare(fmt::format(
            "SELECT {} FROM entities WHERE mentions >= ?1 ORDER BY mentions DESC LIMIT ?2",
            kEntityColumns)));
        select.bind_all(min_mentions, int64_t{limit});
        graph.nodes = KV_TRY(read_rows<Entity>(select, entity_from_row));
    }

    std::vector<NodeLink> links;
    {
        Statement select =
            KV_TRY(db_.prepare("SELECT memory_id FROM memory_entities WHERE entity_id = ?1"));
        for (uint32_t node = 0; node < graph.nodes.size(); ++node) {
            select.reset();
            select.bind(1, graph.nodes[node].id);
            // A failing step or an unreadable row is the call's error: a graph with edges
            // missing must never be shown as the whole graph.
            while (KV_TRY(select.step()))
                links.push_back(NodeLink{KV_TRY(read_int64(select, 0)), node});
        }
    }
    std::ranges::sort(links);

    // Weights by pair of node positions (smaller position first).
    const uint64_t n = graph.nodes.size();
    std::unordered_map<uint64_t, int64_t> weights;
    for (size_t start = 0; start < links.size();) {
        size_t end = start + 1;
        while (end < links.size() && links[end].memory_id == links[start].memory_id) ++end;
        for (size_t i = start; i < end; ++i) {
            for (size_t j = i + 1; j < end; ++j) ++weights[links[i].node * n + links[j].node];
        }
        start = end;
    }

    graph.edges.reserve(weights.size());
    for (const auto& [pair, weight] : weights) {
        const int64_t a = graph.nodes[pair / n].id;
        const int64_t b = graph.nodes[pair % n].id;
        graph.edges.push_back(GraphEdge{std::min(a, b), std::max(a, b), weight});
    }
    std::ranges::sort(graph.edges, {},
                      [](const GraphEdge& e) { return std::pair(e.source, e.target); });
    return graph;
}

}  // namespace kv::store
