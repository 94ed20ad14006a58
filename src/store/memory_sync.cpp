#include "store/memory_sync.h"

#include "store/columns.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::store {

Result<SyncMemory> sync_memory_from_row(const Statement& row) {
    SyncMemory memory;
    memory.id = KV_TRY(read_int64(row, 0));
    memory.created = KV_TRY(read_int64(row, 1));
    memory.kind = KV_TRY(read_text(row, 2));
    memory.title = KV_TRY(read_text(row, 3));
    memory.summary = KV_TRY(read_text(row, 4));
    memory.people = KV_TRY(json_list_column(row, 5));
    memory.organisations = KV_TRY(json_list_column(row, 6));
    memory.projects = KV_TRY(json_list_column(row, 7));
    memory.decisions = KV_TRY(json_list_column(row, 8));
    memory.dates = KV_TRY(json_list_column(row, 9));
    memory.visibility = KV_TRY(read_text(row, 10));
    memory.pinned = KV_TRY(read_int64(row, 11)) == 1;
    memory.app_name = KV_TRY(read_text(row, 12));
    memory.address = KV_TRY(read_optional_text(row, 13));
    if (row.column_count() > 14) memory.activity_started = KV_TRY(read_int64(row, 14));
    return memory;
}

Result<SyncEntity> sync_entity_from_row(const Statement& row) {
    SyncEntity entity;
    entity.id = KV_TRY(read_int64(row, 0));
    entity.kind = KV_TRY(read_text(row, 1));
    entity.name = KV_TRY(read_text(row, 2));
    return entity;
}

Result<std::vector<SyncMemory>> Store::memories_for_sync() {
    std::vector<SyncMemory> memories;
    {
        Statement select = KV_TRY(db_.prepare(
            "SELECT m.id, m.created_at, m.kind, m.title, m.summary, m.people, m.organizations, m.projects, m.decisions, "
            "m.dates, m.visibility, m.pinned, a.app_name, a.url, a.started_at\n"
            "FROM memories m JOIN activities a ON a.id = m.activity_id\n"
            "WHERE a.scope = 'work' AND m.keep = 1 AND m.visibility != 'private'\n"
            "ORDER BY m.id"));
        memories = KV_TRY(read_rows<SyncMemory>(select, sync_memory_from_row));
    }
    Statement entities = KV_TRY(db_.prepare(
        "SELECT e.id, e.kind, e.name FROM memory_entities me JOIN entities e ON e.id = me.entity_id "
        "WHERE me.memory_id = ?1 ORDER BY e.id"));
    for (SyncMemory& memory : memories) {
        entities.reset();
        entities.bind(1, memory.id);
        memory.entities = KV_TRY(read_rows<SyncEntity>(entities, sync_entity_from_row));
    }
    return memories;
}

}  // namespace kv::store
