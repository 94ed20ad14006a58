// Readers of query rows shared by a listing and the benchmarks that time it. Called under the
// Store lock, on the thread that holds it, with a statement of the Store's connection.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

// One row of an entity co-occurrence query: two entities named in the same memories (the
// smaller id first) and the number of such memories.
struct EntityPairRow {
    int64_t first = 0;
    int64_t second = 0;
    int64_t count = 0;
    bool operator==(const EntityPairRow&) const = default;
};

// Steps `rows` (a prepared co-occurrence query, parameters bound) to its end and keeps, in row
// order, the pairs whose two ids are both in `selected`. Strict: a row whose first three
// columns are not all stored integers, or a failing step, is the error, and no pairs come back
// (fewer edges must never pass for the whole graph).
[[nodiscard]] Result<std::vector<EntityPairRow>> entity_pair_rows(Statement& rows,
                                                                  const std::unordered_set<int64_t>& selected);

}  // namespace kv::store
