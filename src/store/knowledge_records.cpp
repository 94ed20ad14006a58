#include "store/knowledge_records.h"

#include <array>

#include "store/columns.h"
#include "store/neighbour_rows.h"

namespace kv::store {

const json::Record<Entity>& Entity::json_record() {
    static const std::array fields{
        json::field<&Entity::id>("id"),
        json::field<&Entity::kind>("kind"),
        json::field<&Entity::name>("name"),
        json::field<&Entity::mentions>("mentions"),
        json::field<&Entity::first_seen>("firstSeen"),
        json::field<&Entity::last_seen>("lastSeen"),
    };
    static const json::Record<Entity> record("Entity", fields);
    return record;
}

const json::Record<Task>& Task::json_record() {
    static const std::array fields{
        json::field<&Task::id>("id"),
        json::field<&Task::memory_id>("memoryId"),
        json::field<&Task::text>("text"),
        json::field<&Task::status>("status"),
        json::field<&Task::created_at>("createdAt"),
        json::field<&Task::title>("title"),
        json::field<&Task::app_name>("appName"),
        json::field<&Task::started_at>("startedAt"),
        json::field<&Task::activity_id>("activityId"),
        json::field<&Task::closed_by>("closedBy"),
        json::field<&Task::evidence>("evidence"),
        json::field<&Task::evidence_memory_id>("evidenceMemoryId"),
    };
    static const json::Record<Task> record("Task", fields);
    return record;
}

Result<Task> Task::from_full_row(const Statement& row) {
    Task task = KV_TRY(task_from_row(row));
    task.closed_by = KV_TRY(read_optional_text(row, 9));
    task.evidence = KV_TRY(read_optional_text(row, 10));
    task.evidence_memory_id = KV_TRY(read_optional_int64(row, 11));
    return task;
}

const json::Record<FileHit>& FileHit::json_record() {
    static const std::array fields{
        json::field<&FileHit::file_id>("fileId"),  json::field<&FileHit::path>("path"),
        json::field<&FileHit::name>("name"),       json::field<&FileHit::ext>("ext"),
        json::field<&FileHit::mtime>("mtime"),     json::field<&FileHit::size>("size"),
        json::field<&FileHit::snippet>("snippet"), json::field<&FileHit::chunk_id>("chunkId"),
        json::field<&FileHit::url>("url"),
    };
    static const json::Record<FileHit> record("FileHit", fields);
    return record;
}

}  // namespace kv::store
