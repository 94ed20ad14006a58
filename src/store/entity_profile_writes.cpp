#include "store/store.h"

namespace kv::store {

Status EntityStore::set_entity_profile(int64_t id, std::string_view profile, int64_t written_at) {
    Statement update =
        KV_TRY(db_.prepare("UPDATE entities SET profile = ?2, profile_at = ?3 WHERE id = ?1"));
    update.bind_all(id, profile, written_at);
    KV_TRY(update.run());
    return ok();
}

}  // namespace kv::store
