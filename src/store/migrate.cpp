// The migrations and data fixes, run by `Store::open` on every open, right after the schema
// script. There is no version table: each layout step is guarded by what the database itself
// shows (a column in PRAGMA table_info, the stored full-text definition, IF NOT EXISTS), so a
// file of any age ends with the same layout and every step can run again without effect.
//
// Every step and every data fix runs inside one transaction: a step of several statements is
// guarded by its first column alone, so a crash between its statements must not leave that
// column behind without its companions.
//
// The data fixes look at every open, so each is answered by a partial index that holds only the
// rows it would change: on a database that needs no fix the index is empty and the fix reads
// nothing else, however large the tables. A database without the indexes (a new one, or one
// restored from a backup of an older version) reads its tables once, to build them, and is
// fixed by the same open.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "store/group_key.h"
#include "store/schema.h"
#include "store/schema_inspect.h"
#include "store/store.h"

namespace kv::store {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::store";

Status run_step(Connection& db, std::string_view batch) {
    return db.transaction([&] { return db.exec(batch); });
}

Status add_if_missing(Connection& db, const std::vector<std::string>& columns,
                      std::string_view column, std::string_view batch) {
    if (has_column(columns, column)) return ok();
    return run_step(db, batch);
}

// Reads the columns of `table` afresh and runs `batch` when `column` is missing.
Status add_if_missing(Connection& db, std::string_view table, std::string_view column,
                      std::string_view batch) {
    auto columns = KV_TRY(table_columns(db, table));
    return add_if_missing(db, columns, column, batch);
}

// The index is rebuilt from the new view only when it is declared over that view. An index
// declared over the memories table cannot be rebuilt (the table has no entities column) and
// would stop every open here; the next step drops it and rebuilds it over the view anyway.
std::string decisions_batch(bool index_over_view) {
    return fmt::format(
        "ALTER TABLE memories ADD COLUMN decisions TEXT NOT NULL DEFAULT '[]';\n"
        "DROP VIEW IF EXISTS memories_content;\n{};\n"
        "DROP TRIGGER IF EXISTS memories_ai; DROP TRIGGER IF EXISTS memories_ad;\n{};\n{};\n{}",
        schema::kMemoriesContentView, schema::kMemoriesInsertTrigger,
        schema::kMemoriesDeleteTrigger,
        index_over_view ? "INSERT INTO memories_fts(memories_fts) VALUES ('rebuild')" : "");
}

// The stored definition of a table of ours, none when the file has no such table.
Result<std::optional<std::string>> stored_definition(Connection& db, std::string_view table) {
    return db.query_text(fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}'", table));
}

// A full-text table made again by its current definition and filled from its content. Its
// triggers belong to the content table and stay.
std::string fts_rebuild_batch(std::string_view table, std::string_view definition) {
    return fmt::format("DROP TABLE {0};\n{1};\nINSERT INTO {0}({0}) VALUES ('rebuild')", table,
                       definition);
}

// The start of the activity of the task row `tasks` (its memory's activity).
constexpr std::string_view kTaskStart =
    "SELECT a.started_at FROM memories m JOIN activities a ON a.id = m.activity_id WHERE m.id = "
    "tasks.memory_id";

// The index of the listing order and the triggers that keep `tasks.listed_at` current: a new
// task, a task closed, reopened or moved to another memory, an activity whose start moved, a
// memory moved to another activity.
std::string task_listed_at_batch() {
    return fmt::format(
        "CREATE INDEX IF NOT EXISTS idx_tasks_listed ON tasks(status, listed_at);\n"
        "CREATE TRIGGER IF NOT EXISTS tasks_listed_ai AFTER INSERT ON tasks BEGIN\n"
        "  UPDATE tasks SET listed_at = COALESCE(closed_at, ({0})) WHERE id = NEW.id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS tasks_listed_au AFTER UPDATE OF closed_at, memory_id ON "
        "tasks BEGIN\n"
        "  UPDATE tasks SET listed_at = COALESCE(closed_at, ({0})) WHERE id = NEW.id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS activities_listed_au AFTER UPDATE OF started_at ON "
        "activities BEGIN\n"
        "  UPDATE tasks SET listed_at = COALESCE(closed_at, NEW.started_at)\n"
        "    WHERE memory_id IN (SELECT id FROM memories WHERE activity_id = NEW.id);\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS memories_listed_au AFTER UPDATE OF activity_id ON memories "
        "BEGIN\n"
        "  UPDATE tasks SET listed_at = COALESCE(closed_at, (SELECT started_at FROM activities "
        "WHERE id = NEW.activity_id))\n"
        "    WHERE memory_id = NEW.id;\n"
        "END",
        kTaskStart);
}

Status layout_steps(Connection& db) {
    auto sync_log = KV_TRY(table_columns(db, "sync_log"));
    KV_TRY(add_if_missing(db, sync_log, "reason",
                          "ALTER TABLE sync_log ADD COLUMN reason TEXT NOT NULL DEFAULT ''"));
    KV_TRY(add_if_missing(db, sync_log, "payload",
                          "ALTER TABLE sync_log ADD COLUMN payload TEXT NOT NULL DEFAULT ''"));

    auto meetings = KV_TRY(table_columns(db, "meetings"));
    KV_TRY(add_if_missing(db, meetings, "notes",
                          "ALTER TABLE meetings ADD COLUMN notes TEXT NOT NULL DEFAULT ''"));
    KV_TRY(add_if_missing(db, meetings, "attendees",
                          "ALTER TABLE meetings ADD COLUMN attendees TEXT NOT NULL DEFAULT '[]'"));
    KV_TRY(add_if_missing(db, meetings, "speakers",
                          "ALTER TABLE meetings ADD COLUMN speakers TEXT NOT NULL DEFAULT '[]'"));

    KV_TRY(add_if_missing(db, "snapshots", "image", "ALTER TABLE snapshots ADD COLUMN image TEXT"));
    KV_TRY(add_if_missing(db, "snapshots", "raw_text",
                          "ALTER TABLE snapshots ADD COLUMN raw_text TEXT"));
    KV_TRY(add_if_missing(
        db, "activities", "memory_status",
        "ALTER TABLE activities ADD COLUMN memory_status TEXT NOT NULL DEFAULT 'pending'"));
    KV_TRY(add_if_missing(db, "memories", "group_key",
                          "ALTER TABLE memories ADD COLUMN group_key TEXT NOT NULL DEFAULT ''"));
    KV_TRY(add_if_missing(db, "memories", "feedback_sent_at",
                          "ALTER TABLE memories ADD COLUMN feedback_sent_at INTEGER"));
    KV_TRY(add_if_missing(db, "memories", "projects",
                          "ALTER TABLE memories ADD COLUMN projects TEXT NOT NULL DEFAULT '[]'"));
    auto memories = KV_TRY(table_columns(db, "memories"));
    if (!has_column(memories, "decisions")) {
        bool index_over_view = !fts_needs_content_view(KV_TRY(Store::memories_fts_sql(db)));
        KV_TRY(run_step(db, decisions_batch(index_over_view)));
    }

    const std::optional<std::string> memories_fts = KV_TRY(Store::memories_fts_sql(db));
    if (fts_needs_content_view(memories_fts) ||
        fts_needs_prefix_index(memories_fts, schema::kMemoriesFtsTable)) {
        KV_TRY(run_step(db, fts_rebuild_batch("memories_fts", schema::kMemoriesFtsTable)));
        KV_INFO(kLog, "store: rebuilt the memory search index {}",
                fts_needs_content_view(memories_fts) ? "against the content view"
                                                     : "with its prefix indexes");
    }
    // Older files index the facts without the prefix indexes.
    if (fts_needs_prefix_index(KV_TRY(stored_definition(db, "facts_fts")),
                               schema::kFactsFtsTable)) {
        KV_TRY(run_step(db, fts_rebuild_batch("facts_fts", schema::kFactsFtsTable)));
        KV_INFO(kLog, "store: rebuilt the fact search index with its prefix indexes");
    }
    // And the document chunks: a large index takes minutes once (some 160 s a million chunks).
    if (fts_needs_prefix_index(KV_TRY(stored_definition(db, "file_chunks_fts")),
                               schema::kFileChunksFtsTable)) {
        KV_INFO(kLog, "store: rebuilding the document search index with its prefix indexes");
        KV_TRY(run_step(db, fts_rebuild_batch("file_chunks_fts", schema::kFileChunksFtsTable)));
        KV_INFO(kLog, "store: rebuilt the document search index with its prefix indexes");
    }

    KV_TRY(add_if_missing(db, "facts", "owner",
                          "ALTER TABLE facts ADD COLUMN owner TEXT NOT NULL DEFAULT 'unknown';\n"
                          "ALTER TABLE facts ADD COLUMN stance TEXT NOT NULL DEFAULT 'stated'"));
    KV_TRY(add_if_missing(db, "memories", "pinned",
                          "ALTER TABLE memories ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;\n"
                          "ALTER TABLE memories ADD COLUMN edited_at INTEGER"));
    KV_TRY(run_step(db, schema::kMemoriesUpdateTrigger));
    KV_TRY(add_if_missing(db, "files", "url",
                          "ALTER TABLE files ADD COLUMN url TEXT NOT NULL DEFAULT ''"));
    KV_TRY(run_step(db, schema::kEntityAliasesTable));
    KV_TRY(run_step(db, schema::kConnectorRunsTable));
    KV_TRY(add_if_missing(db, "entities", "profile",
                          "ALTER TABLE entities ADD COLUMN profile TEXT;\n"
                          "ALTER TABLE entities ADD COLUMN profile_at INTEGER NOT NULL DEFAULT 0"));
    KV_TRY(
        add_if_missing(db, "activities", "scope",
                       "ALTER TABLE activities ADD COLUMN scope TEXT NOT NULL DEFAULT 'personal'"));
    KV_TRY(add_if_missing(db, "memories", "visibility",
                          "ALTER TABLE memories ADD COLUMN visibility TEXT NOT NULL DEFAULT ''"));
    KV_TRY(add_if_missing(db, "tasks", "closed_by",
                          "ALTER TABLE tasks ADD COLUMN closed_by TEXT;\n"
                          "ALTER TABLE tasks ADD COLUMN evidence TEXT;\n"
                          "ALTER TABLE tasks ADD COLUMN evidence_memory_id INTEGER"));
    KV_TRY(add_if_missing(db, "tasks", "owner",
                          "ALTER TABLE tasks ADD COLUMN owner TEXT NOT NULL DEFAULT ''"));
    // When the user last reopened the task: the open-task tidy never dismisses such a task again.
    KV_TRY(add_if_missing(db, "tasks", "reopened_at",
                          "ALTER TABLE tasks ADD COLUMN reopened_at INTEGER"));
    // The tasks of a memory: asked per memory by the people without outcomes, which without it
    // read every task for every memory of the week.
    KV_TRY(run_step(db, "CREATE INDEX IF NOT EXISTS idx_tasks_memory ON tasks(memory_id)"));
    // The memories that name a date, by activity: the dates ahead look each activity up here
    // instead of in the memories' rows.
    KV_TRY(run_step(db,
                    "CREATE INDEX IF NOT EXISTS idx_memories_dated ON memories(activity_id) WHERE "
                    "dates != '[]'"));
    // A memory's kept marks and decisions by activity: the queries over a window of activities
    // (people without outcomes, recurring entities) read them here, not from the memories' rows.
    // Made here only, after the column steps: an older file has no `decisions` yet when the
    // schema script runs.
    KV_TRY(run_step(db,
                    "CREATE INDEX IF NOT EXISTS idx_memories_window ON memories(activity_id, keep, "
                    "feedback, decisions)"));
    // The memories that name a project, with their kept marks, by activity: the project time of
    // the insights reads them here; most memories name none, and their rows stay unread.
    KV_TRY(run_step(db,
                    "CREATE INDEX IF NOT EXISTS idx_memories_projects ON memories(activity_id, "
                    "keep, feedback, projects) "
                    "WHERE projects != '[]'"));
    // A task's listing order: when it was closed, else when its activity started. Kept on the
    // row by the triggers below, so that a listing by status reads the newest rows from
    // idx_tasks_listed instead of joining and sorting every task of that status.
    KV_TRY(add_if_missing(db, "tasks", "listed_at",
                          fmt::format("ALTER TABLE tasks ADD COLUMN listed_at INTEGER;\n"
                                      "UPDATE tasks SET listed_at = COALESCE(closed_at, ({}))",
                                      kTaskStart)));
    KV_TRY(run_step(db, task_listed_at_batch()));
    KV_TRY(run_step(db,
                    "CREATE TABLE IF NOT EXISTS owed_cleanup (\n  id INTEGER PRIMARY KEY,\n  "
                    "kind TEXT NOT NULL,\n  path TEXT NOT NULL DEFAULT ''\n)"));
    return ok();
}

// One partial index a data fix: its condition is the fix's own, written the same way, so that
// the query planner takes the fix's rows from it.
constexpr std::string_view kDataFixIndexes =
    "CREATE INDEX IF NOT EXISTS idx_file_chunks_raw_pdf ON file_chunks(ord, file_id) "
    "WHERE ord = 0 AND substr(text, 1, 5) = '%PDF-';\n"
    "CREATE INDEX IF NOT EXISTS idx_activities_failed ON activities(memory_status) WHERE "
    "memory_status = 'failed';\n"
    "CREATE INDEX IF NOT EXISTS idx_memories_no_group_key ON memories(group_key) WHERE group_key = "
    "''";

// Memories made under older extraction rules are made again, except those the user pinned or
// edited; the marker keeps this to once per version.
Status requeue_for_schema_version(Connection& db) {
    auto marker = KV_TRY(Store::memory_schema_marker(db));
    std::optional<int64_t> version = marker ? parse_i64(*marker) : std::nullopt;
    if (version && *version >= kMemorySchemaVersion) return ok();
    return db.transaction([&]() -> Status {
        KV_TRY(
            db.exec("UPDATE activities SET memory_status = 'pending' WHERE memory_status = 'done' "
                    "AND id NOT IN (SELECT activity_id FROM memories WHERE pinned = 1 OR edited_at "
                    "IS NOT NULL)"));
        auto write =
            KV_TRY(db.prepare("INSERT INTO settings(key, value) VALUES ('memory_schema', ?1) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
        write.bind(1, std::to_string(kMemorySchemaVersion));
        return write.run();
    });
}

// A file whose first chunk begins with %PDF- was indexed from its raw bytes; its row goes (the
// cascades take its chunks, vectors and full-text entries) and the indexer reads it again.
Status drop_raw_pdf_files(Connection& db) {
    int64_t dropped = 0;
    Status deleted = db.transaction([&]() -> Status {
        KV_TRY(
            db.exec("DELETE FROM files WHERE id IN (SELECT DISTINCT file_id FROM file_chunks "
                    "WHERE ord = 0 AND substr(text, 1, 5) = '%PDF-')"));
        dropped = db.changes();
        return ok();
    });
    KV_TRY(std::move(deleted));
    if (dropped > 0)
        KV_INFO(kLog, "files: {} PDFs indexed as raw bytes dropped; they will be read again",
                dropped);
    return ok();
}

struct GroupKeyBackfillRow {
    int64_t memory_id;
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
};

Result<GroupKeyBackfillRow> group_key_backfill_row(const Statement& row) {
    KV_TRY(row.require_type(0, SQLITE_INTEGER));
    KV_TRY(row.require_type(1, SQLITE_TEXT));
    KV_TRY(row.require_type(2, SQLITE_TEXT));
    KV_TRY(row.require_type(3, SQLITE_TEXT, true));
    return GroupKeyBackfillRow{row.int64(0), row.text(1), row.text(2), row.optional_text(3)};
}

// Memories stored before group keys existed get the key of their activity. All rows are read
// before the first update, so the reading statement is finished when the writes begin.
Status backfill_group_keys(Connection& db) {
    return db.transaction([&]() -> Status {
        std::vector<GroupKeyBackfillRow> rows;
        {
            auto select = KV_TRY(
                db.prepare("SELECT m.id, a.app_name, a.window_title, a.url FROM memories m "
                           "JOIN activities a ON a.id = m.activity_id WHERE m.group_key = ''"));
            while (KV_TRY(select.step())) rows.push_back(KV_TRY(group_key_backfill_row(select)));
        }
        if (rows.empty()) return ok();
        auto update = KV_TRY(db.prepare("UPDATE memories SET group_key = ?2 WHERE id = ?1"));
        for (const auto& row : rows) {
            std::optional<std::string_view> url;
            if (row.url) url = *row.url;
            update.reset();
            update.bind_all(row.memory_id, store::group_key(row.app_name, row.window_title, url));
            KV_TRY(update.run());
        }
        return ok();
    });
}

}  // namespace

Result<std::optional<std::string>> Store::memories_fts_sql(Connection& db) {
    return stored_definition(db, "memories_fts");
}

Result<std::optional<std::string>> Store::memory_schema_marker(Connection& db) {
    return db.query_text("SELECT value FROM settings WHERE key = 'memory_schema'");
}

Status Store::migrate(Connection& db) {
    KV_TRY(layout_steps(db));
    KV_TRY(run_step(db, kDataFixIndexes));
    KV_TRY(requeue_for_schema_version(db));
    KV_TRY(drop_raw_pdf_files(db));
    KV_TRY(run_step(
        db, "UPDATE activities SET memory_status = 'pending' WHERE memory_status = 'failed'"));
    KV_TRY(backfill_group_keys(db));
    return ok();
}

}  // namespace kv::store
