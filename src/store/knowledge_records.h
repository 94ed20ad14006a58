// Records of the knowledge side that the memory records' row readers fill: an entity as it is
// listed, a commitment (task) as it is listed, and an item of organisation memory. Plain
// values: safe to copy between threads. Their JSON forms and queries belong to the knowledge
// records and the organisation sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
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
    std::string source;
    std::optional<int64_t> occurred_at;
    bool operator==(const OrgMemory&) const = default;

    // From a row whose first thirteen columns are id, org_id, kind, title, summary, content,
    // visibility, author_name, author_email (texts), created_at, updated_at (integers),
    // occurred_at (integer or NULL) and source (text).
    [[nodiscard]] static Result<OrgMemory> from_row(const Statement& row);
};

}  // namespace kv::store
