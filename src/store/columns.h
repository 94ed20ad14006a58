// Typed reading of one column of a result row, by position, with a fixed kind: the reading
// rules that every record reader of the store shares. A value of another kind (NULL included,
// where it is not allowed) is an error that names the column position and the kind found.
// Called under the Store lock, with a statement of the Store's connection that has a row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

// An integer: only a value stored as an integer.
[[nodiscard]] Result<int64_t> read_int64(const Statement& row, int column);
// A real: a stored real, or a stored integer converted.
[[nodiscard]] Result<double> read_real(const Statement& row, int column);
// A text: only a value stored as text, in well-formed UTF-8.
[[nodiscard]] Result<std::string> read_text(const Statement& row, int column);
// A flag: an integer, true when it is not 0.
[[nodiscard]] Result<bool> read_flag(const Statement& row, int column);
// A blob: only a value stored as a blob.
[[nodiscard]] Result<std::vector<uint8_t>> read_blob(const Statement& row, int column);
// As read_blob, without the copy: valid until the row's next step or reset.
[[nodiscard]] Result<std::span<const uint8_t>> read_blob_view(const Statement& row, int column);
// The optional forms: NULL gives none, anything else reads as above.
[[nodiscard]] Result<std::optional<int64_t>> read_optional_int64(const Statement& row, int column);
[[nodiscard]] Result<std::optional<std::string>> read_optional_text(const Statement& row,
                                                                    int column);

// Prepares `sql`, binds `args` from parameter 1 and runs it to its end (a statement whose rows
// are not wanted).
template <class... Args>
[[nodiscard]] Status execute(Connection& db, std::string_view sql, const Args&... args) {
    Statement statement = KV_TRY(db.prepare(sql));
    statement.bind_all(args...);
    return statement.run();
}

// Steps `statement` once and fails with kNoRows (db.h) when it has no row.
[[nodiscard]] Status first_row(Statement& statement);

// Steps to every row and reads each with `read`, in order; the first error (of a step or of
// a row) ends the list and is returned, without the rows read before it.
template <class T, class F>
[[nodiscard]] Result<std::vector<T>> read_rows(Statement& statement, F&& read) {
    std::vector<T> rows;
    while (KV_TRY(statement.step()))
        rows.push_back(KV_TRY(read(static_cast<const Statement&>(statement))));
    return rows;
}

}  // namespace kv::store
