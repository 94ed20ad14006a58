// The layout of memory.db: the schema script that `Store::open` runs as one batch on every
// open, after the key and before the migrations. Every CREATE carries IF NOT EXISTS, so a
// second run changes nothing. The columns, tables and trigger that the migrations add
// (store/migrate.h) are not in the script: on a new database they stand last.
//
// Pieces that the migrations must write exactly as the script does (the memory view, the
// memory and fact full-text tables, the memory triggers) are given here once, so that a
// migrated file and a new file end with the same definitions.
#pragma once

#include <string_view>

namespace kv::store {

// The schema script: five connection PRAGMAs, then 27 tables, the view memories_content, six
// FTS5 external-content tables with 16 triggers, and 13 indexes.
extern const std::string_view kSchema;

namespace schema {

// "CREATE VIEW memories_content AS SELECT ..." (no IF NOT EXISTS).
extern const std::string_view kMemoriesContentView;
// "CREATE VIRTUAL TABLE memories_fts USING fts5(...)" (no IF NOT EXISTS).
extern const std::string_view kMemoriesFtsTable;
// "CREATE VIRTUAL TABLE facts_fts USING fts5(...)" (no IF NOT EXISTS).
extern const std::string_view kFactsFtsTable;
// "CREATE VIRTUAL TABLE file_chunks_fts USING fts5(...)" (no IF NOT EXISTS).
extern const std::string_view kFileChunksFtsTable;
// "CREATE TRIGGER memories_ai ..." and "CREATE TRIGGER memories_ad ..." (no IF NOT EXISTS).
extern const std::string_view kMemoriesInsertTrigger;
extern const std::string_view kMemoriesDeleteTrigger;
// The objects created only by the migrations, each with IF NOT EXISTS.
extern const std::string_view kMemoriesUpdateTrigger;
extern const std::string_view kEntityAliasesTable;
extern const std::string_view kConnectorRunsTable;

}  // namespace schema
}  // namespace kv::store
