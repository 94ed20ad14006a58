// The entity graph: which people, organisations and projects occur together. Its nodes are the
// most mentioned entities; an edge joins two of them when memories name both, weighted by how
// many do. Computed on demand by Store::entity_graph (store/store.h); nothing of it is stored.
// Plain values: safe to copy between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "json/record.h"
#include "store/knowledge_records.h"

namespace kv::store {

// Two nodes that share memories: the smaller entity id first, and the number of memories that
// name both. JSON: {"source", "target", "weight"}.
struct GraphEdge {
    int64_t source = 0;
    int64_t target = 0;
    int64_t weight = 0;
    bool operator==(const GraphEdge&) const = default;
    static const json::Record<GraphEdge>& json_record();
};

// JSON: {"nodes", "edges"}. Nodes most mentioned first; edges by source, then target.
struct EntityGraph {
    std::vector<Entity> nodes;
    std::vector<GraphEdge> edges;
    bool operator==(const EntityGraph&) const = default;
    static const json::Record<EntityGraph>& json_record();
};

}  // namespace kv::store
