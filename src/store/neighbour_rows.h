// The row readers of queries that sit beside the memory records (facts, entities, people,
// tasks, the sync log, organisation memory), and the activities of the recent past with their
// memories. Each reader takes one row of its query, columns by position, and gives its record
// or the error of the first column that cannot be read. They run under the Store lock, inside
// the query that owns the row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/facts.h"
#include "store/knowledge_records.h"

namespace kv::store {

// One activity of the recent past with its memory (Store::activities_with_memories_since).
struct RetroActivity {
    int64_t id = 0;
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
    int64_t started_at = 0;
    int64_t ended_at = 0;
    std::string scope;
    bool keep = false;
    std::string kind;
    double confidence = 0.0;
    uint64_t text_chars = 0;  // characters of the memory's title, summary and stored lists
    bool operator==(const RetroActivity&) const = default;
};

// A fact search hit: the fact, its memory's activity id and its memory's title.
struct FactHit {
    Fact fact;
    int64_t activity_id = 0;
    std::string title;
    bool operator==(const FactHit&) const = default;
};

// A person with a number: fading people give their last sighting, people without outcomes
// their count of kept memories.
struct PersonRow {
    int64_t id = 0;
    std::string name;
    int64_t value = 0;
    bool operator==(const PersonRow&) const = default;
};

// A memory with an open task: its kind and its activity's address.
struct OpenTaskMemory {
    int64_t memory_id = 0;
    std::string kind;
    std::optional<std::string> url;
    bool operator==(const OpenTaskMemory&) const = default;
};

[[nodiscard]] Result<RetroActivity> retro_activity_from_row(const Statement& row);
// Column 0 the grouped value (text), column 1 its count.
[[nodiscard]] Result<std::pair<std::string, int64_t>> value_count_from_row(const Statement& row);
// Columns 0 and 1 as integers (a day's start and its count or minutes).
[[nodiscard]] Result<std::pair<int64_t, int64_t>> integer_pair_from_row(const Statement& row);
// id, kind, name, the period's distinct memories (into mentions), first and last sighting.
[[nodiscard]] Result<Entity> entity_from_row(const Statement& row);
// id, name and a number (columns 0 to 2; further columns are not read).
[[nodiscard]] Result<PersonRow> person_from_row(const Statement& row);
// The fact columns, then the activity id and the memory's title.
[[nodiscard]] Result<FactHit> fact_hit_from_row(const Statement& row);
// id, memoryId, text, status, createdAt, title, appName, startedAt, activityId; closedBy,
// evidence and evidenceMemoryId none.
[[nodiscard]] Result<Task> task_from_row(const Statement& row);
[[nodiscard]] Result<OpenTaskMemory> open_task_memory_from_row(const Statement& row);
// id, memory_id, subject, attribute, value, as_of, owner, stance, status, origin.
[[nodiscard]] Result<MemoryFactRow> memory_fact_from_row(const Statement& row);
// id, text, status, created_at, closed_at, owner, from column `first` on.
[[nodiscard]] Result<MemoryTaskRow> memory_task_from_row(const Statement& row, int first = 0);

// The cosine similarity of a stored vector blob to a query whose Euclidean length the caller
// gives: the dot product over the shared components, divided by both lengths (each raised to
// 0.000001 when smaller); the stored length counts all its components.
[[nodiscard]] float org_vector_similarity(std::span<const uint8_t> blob,
                                          std::span<const float> query, float query_norm);

// Steps the scan of org_memory_vectors (columns rid, vec) to its end: one (rid, similarity)
// pair per readable row, in row order; a row that cannot be read is passed over.
[[nodiscard]] Result<std::vector<std::pair<int64_t, float>>> scan_org_vectors(
    Statement& rows, std::span<const float> query, float query_norm);

}  // namespace kv::store
