// Tasks of memories: listed, searched, closed and reopened.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct MemoryTaskRow;
struct OpenTaskMemory;
struct Task;

class TaskStore : public StoreArea<TaskStore> {
  public:
    // Tasks (store/task_queries.cpp, store/task_closing.cpp). "Not ignored" below means the
    // memory's feedback is not "ignore" (NULL passes).
    // Tasks of the status, of memories not ignored, by closing time (or else activity start),
    // newest first; all twelve fields.
    [[nodiscard]] Result<std::vector<Task>> tasks_by_status(std::string_view status,
                                                            uint32_t limit);
    // Every task of the memory in id order, whatever its status or the memory's feedback.
    [[nodiscard]] Result<std::vector<MemoryTaskRow>> tasks_of_memory(int64_t memory_id);
    // Open tasks, memories not ignored, whose normal form holds every word of `text`
    // (store::search_words), newest activity first.
    [[nodiscard]] Result<std::vector<Task>> search_tasks(std::string_view text, uint32_t limit);
    // Open tasks created in [from, to), memories not ignored, newest first, at most 30; and how
    // many there are in all.
    [[nodiscard]] Result<std::vector<Task>> open_tasks_created_between(int64_t from, int64_t to);
    [[nodiscard]] Result<int64_t> count_open_tasks_created_between(int64_t from, int64_t to);
    // Open tasks of the memories linked to the entity, memories not ignored, newest activity first.
    [[nodiscard]] Result<std::vector<Task>> open_tasks_of_entity(int64_t entity_id, uint32_t limit);
    // Every memory with an open task (ignored ones too): its kind and its activity's address.
    [[nodiscard]] Result<std::map<int64_t, OpenTaskMemory>> memories_with_open_tasks();
    // The texts of the activity's tasks that are not dismissed, oldest first (ignored memories
    // too).
    [[nodiscard]] Result<std::vector<std::string>> task_texts_of_activity(int64_t activity_id);
    // The user's closing ("done", "dismissed": closed_by "you", engine evidence cleared) or
    // reopening ("open": every closing column cleared). Whether the task exists: an unknown id
    // changes nothing. Reopening also marks the task as reopened by the user (at `closed_at`).
    [[nodiscard]] Result<bool> set_task_status(int64_t id, std::string_view status,
                                               int64_t closed_at);
    // The open tasks that the user reopened once.
    [[nodiscard]] Result<std::unordered_set<int64_t>> reopened_open_tasks();
    // The engine's closing of a task that a later memory shows done; only while the task is
    // open. Whether it closed it.
    [[nodiscard]] Result<bool> close_task_by_engine(int64_t id, std::string_view evidence,
                                                    int64_t evidence_memory_id, int64_t closed_at);
};

}  // namespace kv::store
