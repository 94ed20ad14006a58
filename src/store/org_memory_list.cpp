// Store::recent_org_memories: the listing of the organisation's items that the board shows
// (and the organisation page without a query).
#include <fmt/format.h>

#include "store/columns.h"
#include "store/knowledge_records.h"
#include "store/store.h"

namespace kv::store {

Result<std::vector<OrgMemory>> OrgRecordStore::recent_org_memories(
    std::optional<std::string_view> kind, uint32_t limit) {
    Statement select = KV_TRY(db_.prepare(
        "SELECT id, org_id, kind, title, summary, content, visibility, author_name, author_email, "
        "created_at, "
        "updated_at, occurred_at, source FROM org_memory WHERE (?1 IS NULL OR kind = ?1) "
        "ORDER BY COALESCE(occurred_at, created_at) DESC, rid DESC LIMIT ?2"));
    select.bind(1, kind);
    select.bind(2, int64_t{limit});
    return read_rows<OrgMemory>(select, OrgMemory::from_row);
}

}  // namespace kv::store
