// Reads the layout of a database the way the schema is written down: each table with its
// columns (name, type, NOT NULL, DEFAULT, primary-key position), foreign keys, UNIQUE
// constraints and WITHOUT ROWID; each view, full-text table, trigger and index with its stored
// definition. Also every row of every table, to show that something changed nothing.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/db.h"

namespace kv::testing {

inline std::vector<std::vector<std::string>> rows_of(store::Connection& db,
                                                     const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto statement = db.prepare(sql);
    if (!statement) return {{"error: " + statement.error()}};
    while (statement->step().value_or(false)) {
        std::vector<std::string> row;
        for (int i = 0; i < statement->column_count(); ++i)
            row.push_back(statement->is_null(i) ? "NULL" : statement->text(i));
        out.push_back(std::move(row));
    }
    return out;
}

// "name TYPE NOT NULL DEFAULT x PK1" for each column, in table order.
inline std::vector<std::string> column_lines(store::Connection& db, const std::string& table) {
    std::vector<std::string> lines;
    for (auto& c : rows_of(db, "PRAGMA table_xinfo(\"" + table + "\")")) {
        std::string line = c[1];
        if (!c[2].empty()) line += " " + c[2];
        if (c[3] == "1") line += " NOT NULL";
        if (c[4] != "NULL") line += " DEFAULT " + c[4];
        if (c[5] != "0") line += " PK" + c[5];
        if (c[6] != "0") line += " HIDDEN" + c[6];
        lines.push_back(line);
    }
    return lines;
}

// Foreign keys, UNIQUE constraints and WITHOUT ROWID of a table, sorted.
inline std::vector<std::string> constraint_lines(store::Connection& db, const std::string& table) {
    std::vector<std::string> lines;
    for (auto& fk : rows_of(db, "PRAGMA foreign_key_list(\"" + table + "\")"))
        lines.push_back("FK " + fk[3] + " -> " + fk[2] + "(" + fk[4] + ") ON UPDATE " + fk[5] +
                        " ON DELETE " + fk[6]);
    for (auto& index : rows_of(db, "PRAGMA index_list(\"" + table + "\")")) {
        if (index[3] != "u") continue;
        std::string line = "UNIQUE (";
        auto columns = rows_of(db, "PRAGMA index_info(\"" + index[1] + "\")");
        for (size_t i = 0; i < columns.size(); ++i) line += (i ? ", " : "") + columns[i][2];
        lines.push_back(line + ")");
    }
    for (auto& t : rows_of(db, "PRAGMA table_list(\"" + table + "\")"))
        if (t[4] == "1") lines.push_back("WITHOUT ROWID");
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::string joined(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

inline std::vector<std::string> ordinary_tables(store::Connection& db) {
    std::vector<std::string> names;
    for (auto& t :
         rows_of(db,
                 "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                 "AND name NOT LIKE 'sqlite_%' ORDER BY name"))
        names.push_back(t[0]);
    return names;
}

// Every object but the ordinary tables and the full-text tables' own shadow tables:
// "type name ON table: definition", sorted by name.
inline std::vector<std::string> other_objects(store::Connection& db) {
    std::vector<std::string> lines;
    for (auto& o : rows_of(db,
                           "SELECT m.type, m.name, m.tbl_name, m.sql FROM sqlite_master m "
                           "LEFT JOIN pragma_table_list t ON t.name = m.name AND t.schema = 'main' "
                           "WHERE (m.type <> 'table' OR t.type = 'virtual') AND m.sql IS NOT NULL "
                           "ORDER BY m.name"))
        lines.push_back(o[0] + " " + o[1] + " ON " + o[2] + ": " + o[3]);
    return lines;
}

// The whole layout. With `column_order` false the columns of each table are compared as a set,
// as they are for files that older versions created (appended columns may stand elsewhere).
inline std::map<std::string, std::string> layout(store::Connection& db, bool column_order = true) {
    std::map<std::string, std::string> out;
    for (auto& table : ordinary_tables(db)) {
        auto columns = column_lines(db, table);
        if (!column_order) std::sort(columns.begin(), columns.end());
        auto constraints = constraint_lines(db, table);
        out[table] =
            joined(columns) + (constraints.empty() ? "" : " | " + joined(constraints, " | "));
    }
    for (auto& line : other_objects(db))
        out[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 2);
    return out;
}

// Every row of every ordinary table, in row-id or key order.
inline std::vector<std::string> all_rows(store::Connection& db) {
    std::vector<std::string> lines;
    for (auto& table : ordinary_tables(db)) {
        for (auto& row : rows_of(db, "SELECT * FROM \"" + table + "\" ORDER BY 1, 2"))
            lines.push_back(table + ": " + joined(row, " | "));
    }
    return lines;
}

}  // namespace kv::testing
