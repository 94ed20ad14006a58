#include "store/row_readers.h"

#include "store/columns.h"

namespace kv::store {

Result<std::vector<EntityPairRow>> entity_pair_rows(Statement& rows, const std::unordered_set<int64_t>& selected) {
    std::vector<EntityPairRow> kept;
    while (KV_TRY(rows.step())) {
        const EntityPairRow pair{KV_TRY(read_int64(rows, 0)), KV_TRY(read_int64(rows, 1)), KV_TRY(read_int64(rows, 2))};
        if (selected.contains(pair.first) && selected.contains(pair.second)) kept.push_back(pair);
    }
    return kept;
}

}  // namespace kv::store
