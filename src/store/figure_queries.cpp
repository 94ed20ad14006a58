#include "store/figure_queries.h"

#include <fmt/format.h>

#include "base/local_days.h"
#include "store/columns.h"
#include "store/neighbour_rows.h"

namespace kv::store {

Result<std::vector<std::pair<std::string, int64_t>>> query_rows(Connection& db,
                                                                OwnStatement statement,
                                                                int64_t since) {
    Statement select = KV_TRY(db.prepare(statement.sql()));
    select.bind(1, since);
    std::vector<std::pair<std::string, int64_t>> days;
    while (KV_TRY(select.step())) {
        const auto [start, number] = KV_TRY(integer_pair_from_row(select));
        days.emplace_back(base::local_day(start), number);
    }
    return days;
}

Result<int64_t> query_one_value(Connection& db, OwnStatement statement) {
    Statement select = KV_TRY(db.prepare(statement.sql()));
    if (const int needed = sqlite3_bind_parameter_count(select.handle()); needed != 0)
        return fail(
            fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", needed));
    KV_TRY(first_row(select));
    return read_int64(select, 0);
}

}  // namespace kv::store
