#include "store/memory_sync.h"

#include "store/columns.h"
#include "store/facts.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/neighbour_rows.h"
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

namespace {

// The memories the push reads: work scope, kept, not private.
constexpr std::string_view kSyncMemories =
    " FROM memories m JOIN activities a ON a.id = m.activity_id"
    " WHERE a.scope = 'work' AND m.keep = 1 AND m.visibility != 'private'";

std::string sync_memory_ids() {
    return "SELECT m.id" + std::string(kSyncMemories);
}

}  // namespace

Result<std::vector<SyncMemory>> SyncStore::memories_for_sync() {
    std::vector<SyncMemory> memories;
    {
        Statement select =
            KV_TRY(db_.prepare("SELECT m.id, m.created_at, m.kind, m.title, m.summary, m.people, "
                               "m.organizations, m.projects, m.decisions, "
                               "m.dates, m.visibility, m.pinned, a.app_name, a.url, a.started_at" +
                               std::string(kSyncMemories) + " ORDER BY m.id"));
        memories = KV_TRY(read_rows<SyncMemory>(select, sync_memory_from_row));
    }
    // Every link of these memories in one statement, in (memory, entity) order, handed to the
    // memories (in id order) as the two lists are walked side by side.
    Statement* entities =
        KV_TRY(db_.cached("SELECT me.memory_id, e.id, e.kind, e.name FROM memory_entities me JOIN "
                          "entities e ON e.id = me.entity_id"
                          " WHERE me.memory_id IN (" +
                          sync_memory_ids() + ") ORDER BY me.memory_id, e.id"));
    auto memory = memories.begin();
    while (KV_TRY(entities->step())) {
        const int64_t memory_id = KV_TRY(read_int64(*entities, 0));
        while (memory != memories.end() && memory->id < memory_id) ++memory;
        if (memory == memories.end()) break;
        if (memory->id != memory_id) continue;
        SyncEntity entity;
        entity.id = KV_TRY(read_int64(*entities, 1));
        entity.kind = KV_TRY(read_text(*entities, 2));
        entity.name = KV_TRY(read_text(*entities, 3));
        memory->entities.push_back(std::move(entity));
    }
    entities->reset();
    return memories;
}

Result<std::vector<MemoryFactRow>> SyncStore::facts_for_sync() {
    Statement* select =
        KV_TRY(db_.cached("SELECT id, memory_id, subject, attribute, value, as_of, owner, stance, "
                          "status, origin FROM facts"
                          " WHERE memory_id IN (" +
                          sync_memory_ids() + ") ORDER BY memory_id, id"));
    return read_rows<MemoryFactRow>(*select, memory_fact_from_row);
}

Result<std::vector<SyncTask>> SyncStore::tasks_for_sync() {
    Statement* select = KV_TRY(
        db_.cached("SELECT memory_id, id, text, status, created_at, closed_at, owner FROM tasks"
                   " WHERE memory_id IN (" +
                   sync_memory_ids() + ") ORDER BY memory_id, id"));
    return read_rows<SyncTask>(*select, [](const Statement& row) -> Result<SyncTask> {
        return SyncTask{.memory_id = KV_TRY(read_int64(row, 0)),
                        .task = KV_TRY(memory_task_from_row(row, 1))};
    });
}

}  // namespace kv::store
