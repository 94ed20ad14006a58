// The small tests through which the migrations read a database's layout: the column list of a
// table, the column test, the stored definition of the memory full-text table, the answer of
// an integrity check and the memory schema marker as a number. None writes anything and none
// fails: each answers from what it is given. Called on the Store's connection while it is
// still private to `Store::open`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace kv::store {

// The column names that a prepared "PRAGMA table_info(<table>)" lists, in order. A row whose
// name is not text is skipped; a failing step ends the list with what was read so far; a table
// that does not exist gives an empty list.
[[nodiscard]] std::vector<std::string> table_columns(Statement& table_info);
// The same for a table named by the program itself (never by outside input): only the
// preparation can fail.
[[nodiscard]] Result<std::vector<std::string>> table_columns(Connection& db,
                                                             std::string_view table);

// True when the list holds a name equal to `column`, byte for byte.
[[nodiscard]] bool has_column(const std::vector<std::string>& columns, std::string_view column);

// True when the stored definition of memories_fts exists and does not name memories_content.
[[nodiscard]] bool fts_needs_content_view(const std::optional<std::string>& stored_sql);

// True when the stored definition of a full-text table exists and its prefix indexes are not the
// ones of `wanted_sql`, the definition the schema has for it now.
[[nodiscard]] bool fts_needs_prefix_index(const std::optional<std::string>& stored_sql,
                                          std::string_view wanted_sql);

// True exactly for the answer "ok".
[[nodiscard]] bool integrity_ok(std::string_view answer);

// A decimal integer: an optional + or -, then ASCII digits only, within the signed 64-bit range.
[[nodiscard]] std::optional<int64_t> parse_i64(std::string_view text);

}  // namespace kv::store
