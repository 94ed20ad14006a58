#include "store/connector_runs.h"

#include "store/columns.h"
#include "store/store.h"

namespace kv::store {

Result<ConnectorRun> ConnectorRunStore::connector_run(std::string_view id) {
    auto* select =
        KV_TRY(db_.cached("SELECT last_run, items, error FROM connector_runs WHERE id = ?1"));
    select->bind(1, id);
    ConnectorRun run;
    Result<bool> found = select->step();
    if (found && *found) {
        auto last = read_int64(*select, 0);
        auto items = read_int64(*select, 1);
        auto error = read_text(*select, 2);
        select->reset();
        run.last_run = KV_TRY(std::move(last));
        run.items = KV_TRY(std::move(items));
        run.error = KV_TRY(std::move(error));
        return run;
    }
    select->reset();
    KV_TRY(std::move(found));
    return run;
}

Status ConnectorRunStore::record_connector_run(std::string_view id, int64_t last_run, int64_t items,
                                               std::string_view error) {
    auto* upsert = KV_TRY(db_.cached(
        "INSERT INTO connector_runs(id, last_run, items, error) VALUES (?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(id) DO UPDATE SET last_run = excluded.last_run, items = excluded.items, error "
        "= excluded.error"));
    upsert->bind_all(id, last_run, items, error);
    return upsert->run();
}

}  // namespace kv::store
