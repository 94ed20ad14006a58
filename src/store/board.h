// The Board: the user's canvas of memories, entities, organisation items and fresh notes laid
// out as nodes, with labelled links between them and a note pinned to a node. Node keys ("m:"
// and a memory id, "e:" and an entity id, "o:" and an organisation item id, "p:" and an
// activity id) are opaque to the store and compared byte for byte. Plain values, copied
// freely between threads; the row readers run under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "store/memory_card.h"

namespace kv::store {

// Where the user dragged a node. In the board command's result: [key, x, y].
struct BoardPosition {
    std::string node_key;
    double x = 0;
    double y = 0;
    bool operator==(const BoardPosition&) const = default;
};

// A directed link; a pair of nodes has at most one.
struct BoardLink {
    int64_t id = 0;
    std::string from_key;
    std::string to_key;
    std::string label;  // trimmed; may be empty
    int64_t created_at = 0;
    bool operator==(const BoardLink&) const = default;
    // JSON: {"id", "fromKey", "toKey", "label", "createdAt"}.
    static const json::Record<BoardLink>& json_record();
};

// The note of one node.
struct BoardNote {
    std::string node_key;
    std::string text;
    int64_t created_at = 0;
    bool operator==(const BoardNote&) const = default;
    // JSON: {"key", "text", "createdAt"}.
    static const json::Record<BoardNote>& json_record();
};

// A memory on the board (a session card after the merge) with the entities of all its
// memories, each once, in the order first met.
struct BoardMemory {
    MemoryCard card;
    std::vector<int64_t> entity_ids;
    bool operator==(const BoardMemory&) const = default;
    // JSON: {"card", "entityIds"}.
    static const json::Record<BoardMemory>& json_record();
};

}  // namespace kv::store
