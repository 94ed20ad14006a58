// Readers of query rows that keep going past unreadable rows. Called under the Store lock, on
// the thread that holds it, with a statement of the Store's connection.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "store/db.h"

namespace kv::store {

// One row of the entity co-occurrence query: two entities named in the same memories (the
// smaller id first) and the number of such memories.
struct EntityPairRow {
    int64_t first = 0;
    int64_t second = 0;
    int64_t count = 0;
    bool operator==(const EntityPairRow&) const = default;
};

// Steps `rows` (a prepared co-occurrence query, parameters bound) to its end and keeps, in row
// order, the pairs whose two ids are both in `selected`. A row whose first three columns are
// not all stored integers is skipped; a failing step ends the list with the pairs kept so far.
// Never fails: the entity graph then shows fewer edges.
[[nodiscard]] std::vector<EntityPairRow> entity_pair_rows(
    Statement& rows, const std::unordered_set<int64_t>& selected);

}  // namespace kv::store
