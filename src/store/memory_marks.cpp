// The user's marks on memories: the pin and the keep-or-ignore feedback.
#include "store/columns.h"
#include "store/store.h"

namespace kv::store {
namespace {

template <class Value>
Status update_each(Connection& db, std::string_view sql, std::span<const int64_t> ids,
                   const Value& value) {
    if (ids.empty()) return ok();
    Statement update = KV_TRY(db.prepare(sql));
    for (int64_t id : ids) {
        update.reset();
        update.bind_all(id, value);
        KV_TRY(update.run());
    }
    return ok();
}

}  // namespace

Status MemoryStore::set_pinned(std::span<const int64_t> memory_ids, bool pinned) {
    return update_each(db_, "UPDATE memories SET pinned = ?2 WHERE id = ?1", memory_ids,
                       int64_t{pinned ? 1 : 0});
}

Status MemoryStore::set_memory_feedback(std::span<const int64_t> memory_ids,
                                        std::optional<std::string_view> feedback) {
    return update_each(db_, "UPDATE memories SET feedback = ?2 WHERE id = ?1", memory_ids,
                       feedback);
}

}  // namespace kv::store
