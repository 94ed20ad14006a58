// The task listings: by status, of one memory, by words, created in a window, of an entity,
// and the memories and activity texts that the engine's commitment jobs read.
#include <fmt/format.h>

#include "store/columns.h"
#include "store/knowledge_records.h"
#include "store/neighbour_rows.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {
namespace {

constexpr std::string_view kFromTasks =
    "FROM tasks t JOIN memories m ON m.id = t.memory_id JOIN activities a ON a.id = m.activity_id";

Result<std::vector<Task>> listed(Statement& select) {
    return read_rows<Task>(select, task_from_row);
}

}  // namespace

Result<std::vector<Task>> TaskStore::tasks_by_status(std::string_view status, uint32_t limit) {
    // Newest first by when the task was closed, else when its activity started: the order key
    // `listed_at` on the row (kept by the store's triggers), read from idx_tasks_listed
    // backwards, so that only the rows listed are joined, not every task of the status.
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {}, t.closed_by, t.evidence, t.evidence_memory_id\n"
                                       "             FROM tasks t INDEXED BY idx_tasks_listed JOIN "
                                       "memories m ON m.id = t.memory_id\n"
                                       "             JOIN activities a ON a.id = m.activity_id\n"
                                       "             WHERE t.status = ?1 AND m.feedback IS NOT "
                                       "'ignore' ORDER BY t.listed_at DESC, t.id DESC LIMIT ?2",
                                       kTaskColumns)));
    select.bind_all(status, int64_t{limit});
    return read_rows<Task>(select, Task::from_full_row);
}

Result<std::vector<MemoryTaskRow>> TaskStore::tasks_of_memory(int64_t memory_id) {
    Statement& select =
        *KV_TRY(db_.cached("SELECT id, text, status, created_at, closed_at, owner FROM tasks WHERE "
                           "memory_id = ?1 ORDER BY id"));
    select.bind(1, memory_id);
    return read_rows<MemoryTaskRow>(select,
                                    [](const Statement& row) { return memory_task_from_row(row); });
}

Result<std::vector<Task>> TaskStore::search_tasks(std::string_view text, uint32_t limit) {
    const std::vector<std::string> words = search_words(text);
    if (words.empty()) return std::vector<Task>();
    const TimeBound bound(db_);
    // Only the parameter numbers and the limit are written into the text; the words are bound.
    std::string conditions;
    for (size_t i = 1; i <= words.size(); ++i) {
        if (i > 1) conditions += " AND ";
        conditions += fmt::format("instr(t.normalized, ?{}) > 0", i);
    }
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {}\n"
                                       "             {}\n"
                                       "             WHERE t.status = 'open' AND m.feedback IS NOT "
                                       "'ignore' AND {} ORDER BY a.started_at DESC LIMIT {}",
                                       kTaskColumns, kFromTasks, conditions, limit)));
    for (size_t i = 0; i < words.size(); ++i) select.bind(static_cast<int>(i + 1), words[i]);
    return listed(select);
}

Result<std::vector<Task>> TaskStore::open_tasks_created_between(int64_t from, int64_t to) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {}\n"
                                       "             {}\n"
                                       "             WHERE t.created_at >= ?1 AND t.created_at < "
                                       "?2 AND t.status = 'open' AND m.feedback IS NOT "
                                       "'ignore' ORDER BY t.created_at DESC LIMIT 30",
                                       kTaskColumns, kFromTasks)));
    select.bind_all(from, to);
    return listed(select);
}

Result<int64_t> TaskStore::count_open_tasks_created_between(int64_t from, int64_t to) {
    Statement select =
        KV_TRY(db_.prepare("SELECT COUNT(*) FROM tasks t JOIN memories m ON m.id = t.memory_id "
                           "WHERE t.created_at >= ?1 AND t.created_at "
                           "< ?2 AND t.status = 'open' AND m.feedback IS NOT 'ignore'"));
    select.bind_all(from, to);
    KV_TRY(first_row(select));
    return read_int64(select, 0);
}

Result<std::vector<Task>> TaskStore::open_tasks_of_entity(int64_t entity_id, uint32_t limit) {
    // The walk starts from the entity's memories: "+" keeps the planner off the status index,
    // which would read every open task's memory and activity rows before testing the entity.
    Statement select = KV_TRY(
        db_.prepare(fmt::format("SELECT {}\n"
                                "             {}\n"
                                "             JOIN memory_entities me ON me.memory_id = m.id\n"
                                "             WHERE me.entity_id = ?1 AND +t.status = 'open' AND "
                                "m.feedback IS NOT 'ignore' ORDER BY "
                                "a.started_at DESC LIMIT ?2",
                                kTaskColumns, kFromTasks)));
    select.bind_all(entity_id, int64_t{limit});
    return listed(select);
}

Result<std::map<int64_t, OpenTaskMemory>> TaskStore::memories_with_open_tasks() {
    Statement select =
        KV_TRY(db_.prepare("SELECT DISTINCT m.id, m.kind, a.url FROM memories m JOIN activities a "
                           "ON a.id = m.activity_id JOIN tasks t ON "
                           "t.memory_id = m.id WHERE t.status = 'open'"));
    std::map<int64_t, OpenTaskMemory> memories;
    while (KV_TRY(select.step())) {
        OpenTaskMemory memory = KV_TRY(open_task_memory_from_row(select));
        memories.insert_or_assign(memory.memory_id, std::move(memory));
    }
    return memories;
}

Result<std::vector<std::string>> TaskStore::task_texts_of_activity(int64_t activity_id) {
    Statement select =
        KV_TRY(db_.prepare("SELECT t.text FROM tasks t JOIN memories m ON m.id = t.memory_id WHERE "
                           "m.activity_id = ?1 AND t.status != "
                           "'dismissed' ORDER BY t.id"));
    select.bind(1, activity_id);
    return read_rows<std::string>(select, [](const Statement& row) { return read_text(row, 0); });
}

}  // namespace kv::store
