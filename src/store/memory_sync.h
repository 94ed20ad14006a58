// The memories that may leave the device in the organisation push (Store::memories_for_sync):
// work-scope memories that the model kept and that are not private, each with the entities
// linked to it. Which of them the policy lets through, and how items are built, is the sync's.
// Called under the Store lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/knowledge_records.h"

namespace kv::store {

struct SyncEntity {
    int64_t id = 0;
    std::string kind;  // "person", "org" or "project"
    std::string name;
    bool operator==(const SyncEntity&) const = default;
};

struct SyncMemory {
    int64_t id = 0;
    int64_t created = 0;
    std::string kind;
    std::string title;
    std::string summary;
    std::vector<std::string> people;
    std::vector<std::string> organisations;
    std::vector<std::string> projects;
    std::vector<std::string> decisions;
    std::vector<std::string> dates;
    std::string visibility;
    bool pinned = false;  // the stored value is exactly 1
    std::string app_name;
    std::optional<std::string> address;
    int64_t activity_started = 0;      // when the work the memory tells of began
    std::vector<SyncEntity> entities;  // ascending entity id
    bool operator==(const SyncMemory&) const = default;
};

// A task of a memory the push reads (Store::tasks_for_sync).
struct SyncTask {
    int64_t memory_id = 0;
    MemoryTaskRow task;
};

// Columns 0 to 13 of the memory statement, and the activity's start from column 14 when the
// statement has it; entities empty.
[[nodiscard]] Result<SyncMemory> sync_memory_from_row(const Statement& row);
[[nodiscard]] Result<SyncEntity> sync_entity_from_row(const Statement& row);

}  // namespace kv::store
