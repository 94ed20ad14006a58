#include "store/columns.h"

#include <fmt/format.h>

#include "base/utf8_lossy.h"

namespace kv::store {

Result<int64_t> read_int64(const Statement& row, int column) {
    KV_TRY(row.require_type(column, SQLITE_INTEGER));
    return row.int64(column);
}

Result<double> read_real(const Statement& row, int column) {
    if (sqlite3_column_type(row.handle(), column) == SQLITE_INTEGER)
        return static_cast<double>(row.int64(column));
    KV_TRY(row.require_type(column, SQLITE_FLOAT));
    return row.real(column);
}

Result<std::string> read_text(const Statement& row, int column) {
    KV_TRY(row.require_type(column, SQLITE_TEXT));
    std::string text = row.text(column);
    if (!base::is_valid_utf8(text))
        return fail(
            fmt::format("Conversion error from type Text at index: {}, invalid utf-8", column));
    return text;
}

Result<bool> read_flag(const Statement& row, int column) {
    return KV_TRY(read_int64(row, column)) != 0;
}

Result<std::vector<uint8_t>> read_blob(const Statement& row, int column) {
    KV_TRY(row.require_type(column, SQLITE_BLOB));
    return row.blob(column);
}

Result<std::span<const uint8_t>> read_blob_view(const Statement& row, int column) {
    KV_TRY(row.require_type(column, SQLITE_BLOB));
    return row.blob_view(column);
}

Result<std::optional<int64_t>> read_optional_int64(const Statement& row, int column) {
    if (row.is_null(column)) return std::optional<int64_t>();
    return std::optional<int64_t>(KV_TRY(read_int64(row, column)));
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int column) {
    if (row.is_null(column)) return std::optional<std::string>();
    return std::optional<std::string>(KV_TRY(read_text(row, column)));
}

Status first_row(Statement& statement) {
    if (!KV_TRY(statement.step())) return fail(std::string(kNoRows));
    return ok();
}

}  // namespace kv::store
