// Records of the knowledge side: an entity as it is listed, a commitment (task) as it is
// listed, a task row as the organisation push reads it, a document hit of the file search, and
// an item of organisation memory. Plain values: safe to copy between threads.
//
// JSON (Entity, Task, FileHit): an object with every key in field order, absent optional
// values as null; read from an object (keys in any order, unknown keys passed over, a key
// given twice refused) or from an array of the values in field order. Entity and FileHit need
// every key; Task may leave out (or give null for) its three closing keys in an object, but an
// array must hold all twelve values.
//
// The row readers run under the Store lock, inside the query that owns the row; a column of
// another type than its field (NULL where no absent value is allowed) is the row's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"
#include "store/db.h"

namespace kv::store {

// A person ("person"), organisation ("org") or project ("project").
struct Entity {
    int64_t id = 0;
    std::string kind;
    std::string name;
    int64_t mentions = 0;
    int64_t first_seen = 0;
    int64_t last_seen = 0;
    bool operator==(const Entity&) const = default;
    // JSON: {"id", "kind", "name", "mentions", "firstSeen", "lastSeen"}.
    static const json::Record<Entity>& json_record();
};

// The columns that store::entity_from_row (store/neighbour_rows.h) reads, over "entities"
// (unqualified) or "entities e".
inline constexpr std::string_view kEntityColumns =
    "id, kind, name, mentions, first_seen, last_seen";
inline constexpr std::string_view kEntityEColumns =
    "e.id, e.kind, e.name, e.mentions, e.first_seen, e.last_seen";

// An entity named in kept memories on several local days: the days and the memories counted.
struct RecurringEntity {
    Entity entity;
    int64_t days = 0;
    int64_t memories = 0;
    bool operator==(const RecurringEntity&) const = default;
};

// A commitment with its memory's title and its activity.
struct Task {
    int64_t id = 0;
    int64_t memory_id = 0;
    std::string text;
    std::string status;  // "open", "done" or "dismissed"
    int64_t created_at = 0;
    std::string title;
    std::string app_name;
    int64_t started_at = 0;
    int64_t activity_id = 0;
    std::optional<std::string> closed_by;
    std::optional<std::string> evidence;
    std::optional<int64_t> evidence_memory_id;
    bool operator==(const Task&) const = default;
    // JSON: {"id", "memoryId", "text", "status", "createdAt", "title", "appName", "startedAt",
    // "activityId", "closedBy", "evidence", "evidenceMemoryId"}.
    static const json::Record<Task>& json_record();

    // The full form of a task row: the nine columns of kTaskColumns (read by
    // store::task_from_row, store/neighbour_rows.h), then closed_by, evidence and
    // evidence_memory_id, each of which may be NULL.
    [[nodiscard]] static Result<Task> from_full_row(const Statement& row);
};

// The nine columns of a task listing (store::task_from_row), over
// "tasks t JOIN memories m ON m.id = t.memory_id JOIN activities a ON a.id = m.activity_id".
inline constexpr std::string_view kTaskColumns =
    "t.id, t.memory_id, t.text, t.status, t.created_at, m.title, a.app_name, a.started_at, a.id";

// One task of a memory as the organisation push builds its items from it (not a JSON record).
struct MemoryTaskRow {
    int64_t id = 0;
    std::string text;
    std::string status;
    int64_t created_at = 0;
    std::optional<int64_t> closed_at;  // none while open
    std::string owner;
    bool operator==(const MemoryTaskRow&) const = default;
};

// One document hit of the file search, or one file of the list of recent files.
struct FileHit {
    int64_t file_id = 0;
    std::string path;
    std::string name;
    std::string ext;
    int64_t mtime = 0;  // ms since 1970
    int64_t size = 0;
    std::string snippet;
    int64_t chunk_id = 0;
    std::string url;  // empty when the file has no web address, never null
    bool operator==(const FileHit&) const = default;
    // JSON: {"fileId", "path", "name", "ext", "mtime", "size", "snippet", "chunkId", "url"}.
    static const json::Record<FileHit>& json_record();
};

// One item of organisation memory, as the organisation's server sent it.
struct OrgMemory {
    std::string id;
    std::string org_id;
    std::string kind;
    std::string title;
    std::string summary;
    std::string content;
    std::string visibility;
    std::string author_name;
    std::string author_email;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> occurred_at;
    std::string source;
    bool operator==(const OrgMemory&) const = default;
    // JSON (store/org_memory_record.cpp): {"id", "orgId", "kind", "title", "summary",
    // "content", "visibility", "authorName", "authorEmail", "createdAt", "updatedAt",
    // "occurredAt", "source"}, occurredAt null when unknown; only occurredAt may be left out.
    static const json::Record<OrgMemory>& json_record();

    // From a row whose first thirteen columns are id, org_id, kind, title, summary, content,
    // visibility, author_name, author_email (texts), created_at, updated_at (integers),
    // occurred_at (integer or NULL) and source (text).
    [[nodiscard]] static Result<OrgMemory> from_row(const Statement& row);
};

}  // namespace kv::store
