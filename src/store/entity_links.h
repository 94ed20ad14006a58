// Linking a memory to the people, organisations and projects it names: the entity rows (one per
// kind and name normal form) and the memory_entities links. Shared by the memory save, which
// counts a mention, and the user's edit, which does not. Runs inside the caller's transaction,
// under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

enum class Mention { Count, Leave };

// The entity id of a kind and normal form; the no-row error (kNoRows) when there is none.
[[nodiscard]] Result<int64_t> entity_id(Connection& db, std::string_view kind,
                                        std::string_view normalized);

// For each name in order: its normal form (normalize_name), skipped when shorter than 2
// characters; the entity upserted with the trimmed name and `seen_at` (a known entity keeps its
// name and widens its sightings; with Mention::Count it also gets one more mention); the link.
[[nodiscard]] Status link_names(Connection& db, int64_t memory_id, std::string_view kind,
                                const std::vector<std::string>& names, int64_t seen_at,
                                Mention mention);

}  // namespace kv::store
