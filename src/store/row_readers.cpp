#include "store/row_readers.h"

#include <optional>

namespace kv::store {
namespace {

// Strict: only a value stored as an integer reads; NULL, a real, text or a blob does not.
std::optional<int64_t> stored_integer(const Statement& row, int column) {
    if (column >= row.column_count()) return std::nullopt;
    if (sqlite3_column_type(row.handle(), column) != SQLITE_INTEGER) return std::nullopt;
    return row.int64(column);
}

}  // namespace

std::vector<EntityPairRow> entity_pair_rows(Statement& rows,
                                            const std::unordered_set<int64_t>& selected) {
    std::vector<EntityPairRow> kept;
    while (true) {
        Result<bool> more = rows.step();
        if (!more || !*more) break;  // a failing step ends the rows, unreported
        const auto first = stored_integer(rows, 0);
        const auto second = stored_integer(rows, 1);
        const auto count = stored_integer(rows, 2);
        if (!first || !second || !count) continue;
        if (selected.contains(*first) && selected.contains(*second)) {
            kept.push_back(EntityPairRow{*first, *second, *count});
        }
    }
    return kept;
}

}  // namespace kv::store
