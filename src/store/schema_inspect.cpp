#include "store/schema_inspect.h"

#include <fmt/format.h>

#include <charconv>

namespace kv::store {

std::vector<std::string> table_columns(Statement& table_info) {
    std::vector<std::string> names;
    for (;;) {
        auto row = table_info.step();
        if (!row || !*row) break;
        if (sqlite3_column_type(table_info.handle(), 1) != SQLITE_TEXT) continue;
        names.push_back(table_info.text(1));
    }
    return names;
}

Result<std::vector<std::string>> table_columns(Connection& db, std::string_view table) {
    auto statement = KV_TRY(db.prepare(fmt::format("PRAGMA table_info(\"{}\")", table)));
    return table_columns(statement);
}

bool has_column(const std::vector<std::string>& columns, std::string_view column) {
    for (const auto& name : columns)
        if (name == column) return true;
    return false;
}

bool fts_needs_content_view(const std::optional<std::string>& stored_sql) {
    return stored_sql && stored_sql->find("memories_content") == std::string::npos;
}

namespace {

// The definition's prefix option as written ("prefix='2 3'"), or none.
std::string_view prefix_option(std::string_view sql) {
    const size_t at = sql.find("prefix=");
    if (at == std::string_view::npos) return {};
    const size_t open = at + 7;
    if (open >= sql.size() || sql[open] != '\'') return sql.substr(at, 7);
    const size_t close = sql.find('\'', open + 1);
    return close == std::string_view::npos ? sql.substr(at) : sql.substr(at, close + 1 - at);
}

}  // namespace

bool fts_needs_prefix_index(const std::optional<std::string>& stored_sql,
                            std::string_view wanted_sql) {
    return stored_sql && prefix_option(*stored_sql) != prefix_option(wanted_sql);
}

bool integrity_ok(std::string_view answer) {
    return answer == "ok";
}

std::optional<int64_t> parse_i64(std::string_view text) {
    // from_chars takes a leading '-' but not '+'; a '+' before a '-' must still fail.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    if (text.front() == '-' && text.size() == 1) return std::nullopt;
    return value;
}

}  // namespace kv::store
