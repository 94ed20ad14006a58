// Closing tasks: the user's closing and reopening, and the engine's closing of a commitment
// that a later memory shows done. Each is one statement that commits on its own, so the two
// cannot interleave; the engine's condition on the open status keeps the user's decision.
#include <unordered_set>

#include "store/columns.h"
#include "store/store.h"

namespace kv::store {

Result<bool> TaskStore::set_task_status(int64_t id, std::string_view status, int64_t closed_at) {
    if (status == "open") {
        KV_TRY(execute(db_,
                       "UPDATE tasks SET status = 'open', closed_at = NULL, closed_by = NULL, "
                       "evidence = NULL, "
                       "evidence_memory_id = NULL, reopened_at = ?2 WHERE id = ?1",
                       id, closed_at));
    } else {
        KV_TRY(execute(
            db_,
            "UPDATE tasks SET status = ?2, closed_at = ?3, closed_by = 'you', evidence = NULL, "
            "evidence_memory_id = NULL WHERE id = ?1",
            id, status, closed_at));
    }
    return db_.changes() > 0;
}

Result<bool> TaskStore::close_task_by_engine(int64_t id, std::string_view evidence,
                                             int64_t evidence_memory_id, int64_t closed_at) {
    KV_TRY(execute(
        db_,
        "UPDATE tasks SET status = 'done', closed_at = ?2, closed_by = 'quobel', evidence = ?3, "
        "evidence_memory_id = ?4 WHERE id = ?1 AND status = 'open'",
        id, closed_at, evidence, evidence_memory_id));
    return db_.changes() > 0;
}

Result<std::unordered_set<int64_t>> TaskStore::reopened_open_tasks() {
    Statement select = KV_TRY(
        db_.prepare("SELECT id FROM tasks WHERE status = 'open' AND reopened_at IS NOT NULL"));
    std::unordered_set<int64_t> ids;
    while (KV_TRY(select.step())) ids.insert(select.int64(0));
    return ids;
}

}  // namespace kv::store
