// The layout that the schema script and the migrations leave on a new database, compared with
// the written layout as a table, and what the database itself does: cascades and full-text
// upkeep.
#include "store/schema.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/memory_keyring.h"
#include "store/layout.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::store {
namespace {

using Layout = std::map<std::string, std::string>;

// Tables: columns in order as "name TYPE NOT NULL DEFAULT x PKn", then foreign keys, UNIQUE
// constraints and WITHOUT ROWID. A WITHOUT ROWID table's key columns are NOT NULL by rule.
const Layout kTables = {
    {"activities",
     "id INTEGER PK1, app_name TEXT NOT NULL, app_path TEXT, window_title TEXT NOT NULL DEFAULT "
     "'', url TEXT, started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL, snapshot_count INTEGER "
     "NOT NULL DEFAULT 0, memory_status TEXT NOT NULL DEFAULT 'pending', scope TEXT NOT NULL "
     "DEFAULT 'personal'"},
    {"alignment_days",
     "day TEXT PK1, score REAL NOT NULL, memories INTEGER NOT NULL, near INTEGER NOT NULL"},
    {"board_links",
     "id INTEGER PK1, from_key TEXT NOT NULL, to_key TEXT NOT NULL, label TEXT NOT NULL DEFAULT "
     "'', created_at INTEGER NOT NULL | UNIQUE (from_key, to_key)"},
    {"board_notes",
     "node_key TEXT NOT NULL PK1, text TEXT NOT NULL, created_at INTEGER NOT NULL | WITHOUT ROWID"},
    {"board_positions",
     "node_key TEXT NOT NULL PK1, x REAL NOT NULL, y REAL NOT NULL | WITHOUT ROWID"},
    {"connector_runs",
     "id TEXT PK1, last_run INTEGER NOT NULL DEFAULT 0, items INTEGER NOT NULL DEFAULT 0, error "
     "TEXT NOT NULL DEFAULT ''"},
    {"conversations",
     "id INTEGER PK1, title TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT "
     "NULL"},
    {"entities",
     "id INTEGER PK1, kind TEXT NOT NULL, name TEXT NOT NULL, normalized TEXT NOT NULL, first_seen "
     "INTEGER NOT NULL, last_seen INTEGER NOT NULL, mentions INTEGER NOT NULL DEFAULT 0, profile "
     "TEXT, profile_at INTEGER NOT NULL DEFAULT 0 | UNIQUE (kind, normalized)"},
    {"entity_aliases",
     "alias TEXT PK1, entity_id INTEGER NOT NULL, shown TEXT NOT NULL | FK entity_id -> "
     "entities(id) ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"facts",
     "id INTEGER PK1, memory_id INTEGER NOT NULL, subject TEXT NOT NULL, attribute TEXT NOT NULL, "
     "value TEXT NOT NULL, key TEXT NOT NULL, as_of INTEGER NOT NULL, origin TEXT NOT NULL DEFAULT "
     "'model', status TEXT NOT NULL DEFAULT 'active', created_at INTEGER NOT NULL, owner TEXT NOT "
     "NULL DEFAULT 'unknown', stance TEXT NOT NULL DEFAULT 'stated' | FK memory_id -> memories(id) "
     "ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"file_chunks",
     "id INTEGER PK1, file_id INTEGER NOT NULL, ord INTEGER NOT NULL, text TEXT NOT NULL | FK "
     "file_id -> files(id) ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"file_vectors",
     "chunk_id INTEGER PK1, vec BLOB NOT NULL | FK chunk_id -> file_chunks(id) ON UPDATE NO ACTION "
     "ON DELETE CASCADE"},
    {"files",
     "id INTEGER PK1, path TEXT NOT NULL, name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT "
     "NULL, mtime INTEGER NOT NULL, text_hash TEXT NOT NULL DEFAULT '', indexed_at INTEGER NOT "
     "NULL, chunk_count INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'ok', url TEXT "
     "NOT NULL DEFAULT '' | UNIQUE (path)"},
    {"meetings",
     "id INTEGER PK1, activity_id INTEGER NOT NULL, title TEXT NOT NULL, started_at INTEGER NOT "
     "NULL, ended_at INTEGER, status TEXT NOT NULL DEFAULT 'recording', detail TEXT NOT NULL "
     "DEFAULT '', audio_dir TEXT, notes TEXT NOT NULL DEFAULT '', attendees TEXT NOT NULL DEFAULT "
     "'[]', speakers TEXT NOT NULL DEFAULT '[]' | FK activity_id -> activities(id) ON UPDATE NO "
     "ACTION ON DELETE CASCADE"},
    {"memories",
     "id INTEGER PK1, activity_id INTEGER NOT NULL, created_at INTEGER NOT NULL, kind TEXT NOT "
     "NULL, title TEXT NOT NULL, summary TEXT NOT NULL, people TEXT NOT NULL DEFAULT '[]', "
     "organizations TEXT NOT NULL DEFAULT '[]', dates TEXT NOT NULL DEFAULT '[]', numbers TEXT NOT "
     "NULL DEFAULT '[]', keep INTEGER NOT NULL, confidence REAL NOT NULL, dropped INTEGER NOT NULL "
     "DEFAULT 0, model TEXT NOT NULL, feedback TEXT, group_key TEXT NOT NULL DEFAULT '', projects "
     "TEXT NOT NULL DEFAULT '[]', decisions TEXT NOT NULL DEFAULT '[]', feedback_sent_at INTEGER, "
     "pinned INTEGER NOT NULL DEFAULT 0, edited_at INTEGER, visibility TEXT NOT NULL DEFAULT '' | "
     "FK activity_id -> activities(id) ON UPDATE NO ACTION ON DELETE CASCADE | UNIQUE "
     "(activity_id)"},
    {"memory_entities",
     "memory_id INTEGER NOT NULL PK1, entity_id INTEGER NOT NULL PK2 | FK entity_id -> "
     "entities(id) ON UPDATE NO ACTION ON DELETE CASCADE | FK memory_id -> memories(id) ON UPDATE "
     "NO ACTION ON DELETE CASCADE | WITHOUT ROWID"},
    {"memory_vectors",
     "memory_id INTEGER PK1, model TEXT NOT NULL, vec BLOB NOT NULL | FK memory_id -> memories(id) "
     "ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"messages",
     "id INTEGER PK1, conversation_id INTEGER NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL, "
     "sources TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL | FK conversation_id -> "
     "conversations(id) ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"org_memory",
     "rid INTEGER PK1, id TEXT NOT NULL, org_id TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT "
     "NULL, summary TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '', visibility TEXT "
     "NOT NULL, author_name TEXT NOT NULL DEFAULT '', author_email TEXT NOT NULL DEFAULT '', "
     "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, occurred_at INTEGER, source TEXT "
     "NOT NULL DEFAULT '', fetched_at INTEGER NOT NULL | UNIQUE (id)"},
    {"org_memory_vectors",
     "rid INTEGER PK1, model TEXT NOT NULL, vec BLOB NOT NULL | FK rid -> org_memory(rid) ON "
     "UPDATE NO ACTION ON DELETE CASCADE"},
    {"owed_cleanup", "id INTEGER PK1, kind TEXT NOT NULL, path TEXT NOT NULL DEFAULT ''"},
    {"recaps",
     "day TEXT PK1, text TEXT NOT NULL, generated_at INTEGER NOT NULL, sources TEXT NOT NULL "
     "DEFAULT '[]'"},
    {"settings", "key TEXT PK1, value TEXT NOT NULL"},
    {"signals",
     "id INTEGER PK1, day TEXT NOT NULL, kind TEXT NOT NULL, ref_id INTEGER NOT NULL DEFAULT 0, "
     "activity_id INTEGER NOT NULL DEFAULT 0, title TEXT NOT NULL, reason TEXT NOT NULL DEFAULT "
     "'', score REAL NOT NULL DEFAULT 0, rank INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL "
     "DEFAULT 'open', features TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL | UNIQUE "
     "(day, kind, ref_id, title)"},
    {"snapshots",
     "id INTEGER PK1, activity_id INTEGER NOT NULL, captured_at INTEGER NOT NULL, text TEXT NOT "
     "NULL, text_hash TEXT NOT NULL, image TEXT, raw_text TEXT | FK activity_id -> activities(id) "
     "ON UPDATE NO ACTION ON DELETE CASCADE"},
    {"source_lines",
     "source TEXT NOT NULL PK1, line_hash TEXT NOT NULL PK2, count INTEGER NOT NULL DEFAULT 0 | "
     "WITHOUT ROWID"},
    {"sync_log",
     "id INTEGER PK1, kind TEXT NOT NULL, item_id INTEGER NOT NULL, title TEXT NOT NULL, "
     "visibility TEXT NOT NULL, org_id TEXT NOT NULL, server_url TEXT NOT NULL, synced_at INTEGER "
     "NOT NULL, deleted_at INTEGER, payload_hash TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL "
     "DEFAULT '', payload TEXT NOT NULL DEFAULT ''"},
    {"sync_outbox",
     "kind TEXT NOT NULL PK1, item_id INTEGER NOT NULL PK2, op TEXT NOT NULL PK3, hash TEXT NOT "
     "NULL, attempts INTEGER NOT NULL DEFAULT 0, next_at INTEGER NOT NULL, last_error TEXT NOT "
     "NULL DEFAULT '', body TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', enqueued_at INTEGER "
     "NOT NULL | WITHOUT ROWID"},
    {"sync_state",
     "kind TEXT NOT NULL PK1, item_id INTEGER NOT NULL PK2, content_hash TEXT NOT NULL, pushed_at "
     "INTEGER NOT NULL, deleted_at INTEGER | WITHOUT ROWID"},
    {"tasks",
     "id INTEGER PK1, memory_id INTEGER NOT NULL, text TEXT NOT NULL, normalized TEXT NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'open', created_at INTEGER NOT NULL, closed_at INTEGER, owner "
     "TEXT NOT NULL DEFAULT '', closed_by TEXT, evidence TEXT, evidence_memory_id INTEGER, "
     "reopened_at INTEGER, listed_at INTEGER | FK memory_id -> memories(id) ON UPDATE NO ACTION ON "
     "DELETE CASCADE"},
};

// The view, the full-text tables and the indexes by their stored definitions; the triggers by
// when they fire (their bodies are checked by what they do, below).
const Layout kObjects = {
    {"view memories_content ON memories_content",
     "CREATE VIEW memories_content AS SELECT id, title, summary, people || ' ' || organizations || "
     "' ' || dates || ' ' || numbers || ' ' || projects || ' ' || decisions AS entities FROM "
     "memories"},
    {"table memories_fts ON memories_fts",
     "CREATE VIRTUAL TABLE memories_fts USING fts5(title, summary, entities, "
     "content='memories_content', content_rowid='id', tokenize='porter unicode61', prefix='1 2 "
     "3')"},
    {"table facts_fts ON facts_fts",
     "CREATE VIRTUAL TABLE facts_fts USING fts5(subject, attribute, value, content='facts', "
     "content_rowid='id', tokenize='porter unicode61', prefix='2 3')"},
    {"table file_chunks_fts ON file_chunks_fts",
     "CREATE VIRTUAL TABLE file_chunks_fts USING fts5(text, content='file_chunks', "
     "content_rowid='id', tokenize='porter unicode61', prefix='2 3')"},
    {"table activities_fts ON activities_fts",
     "CREATE VIRTUAL TABLE activities_fts USING fts5(app_name, window_title, url, "
     "content='activities', content_rowid='id', tokenize='porter unicode61')"},
    {"table org_memory_fts ON org_memory_fts",
     "CREATE VIRTUAL TABLE org_memory_fts USING fts5(title, summary, content, "
     "content='org_memory', content_rowid='rid', tokenize='porter unicode61')"},
    {"table snapshots_fts ON snapshots_fts",
     "CREATE VIRTUAL TABLE snapshots_fts USING fts5(text, content='snapshots', content_rowid='id', "
     "tokenize='porter unicode61')"},
    {"index idx_activities_started ON activities",
     "CREATE INDEX idx_activities_started ON activities(started_at)"},
    {"index idx_snapshots_activity ON snapshots",
     "CREATE INDEX idx_snapshots_activity ON snapshots(activity_id)"},
    {"index idx_memories_created ON memories",
     "CREATE INDEX idx_memories_created ON memories(created_at)"},
    {"index idx_memories_kept ON memories",
     "CREATE INDEX idx_memories_kept ON memories(id, keep, feedback)"},
    {"index idx_memories_dated ON memories",
     "CREATE INDEX idx_memories_dated ON memories(activity_id) WHERE dates != '[]'"},
    {"index idx_memories_window ON memories",
     "CREATE INDEX idx_memories_window ON memories(activity_id, keep, feedback, decisions)"},
    {"index idx_memories_projects ON memories",
     "CREATE INDEX idx_memories_projects ON memories(activity_id, keep, feedback, projects) WHERE "
     "projects != '[]'"},
    {"index idx_memory_vectors_memory ON memory_vectors",
     "CREATE INDEX idx_memory_vectors_memory ON memory_vectors(memory_id)"},
    {"index facts_key ON facts", "CREATE INDEX facts_key ON facts(key)"},
    {"index facts_memory ON facts", "CREATE INDEX facts_memory ON facts(memory_id)"},
    {"index idx_memory_entities_entity ON memory_entities",
     "CREATE INDEX idx_memory_entities_entity ON memory_entities(entity_id)"},
    {"index idx_tasks_memory ON tasks", "CREATE INDEX idx_tasks_memory ON tasks(memory_id)"},
    {"index idx_tasks_status ON tasks", "CREATE INDEX idx_tasks_status ON tasks(status)"},
    {"index idx_tasks_listed ON tasks",
     "CREATE INDEX idx_tasks_listed ON tasks(status, listed_at)"},
    {"index idx_tasks_memory ON tasks", "CREATE INDEX idx_tasks_memory ON tasks(memory_id)"},
    {"index idx_messages_conv ON messages",
     "CREATE INDEX idx_messages_conv ON messages(conversation_id)"},
    {"index idx_signals_day ON signals", "CREATE INDEX idx_signals_day ON signals(day, rank)"},
    {"index idx_file_chunks_file ON file_chunks",
     "CREATE INDEX idx_file_chunks_file ON file_chunks(file_id)"},
    {"index idx_sync_log_at ON sync_log", "CREATE INDEX idx_sync_log_at ON sync_log(synced_at)"},
    {"index idx_sync_log_item ON sync_log",
     "CREATE INDEX idx_sync_log_item ON sync_log(kind, item_id)"},
    // The partial indexes that answer the data fixes of every open (made by the migrations).
    {"index idx_file_chunks_raw_pdf ON file_chunks",
     "CREATE INDEX idx_file_chunks_raw_pdf ON file_chunks(ord, file_id) WHERE ord = 0 AND "
     "substr(text, 1, 5) = '%PDF-'"},
    {"index idx_activities_failed ON activities",
     "CREATE INDEX idx_activities_failed ON activities(memory_status) WHERE memory_status = "
     "'failed'"},
    {"index idx_memories_no_group_key ON memories",
     "CREATE INDEX idx_memories_no_group_key ON memories(group_key) WHERE group_key = ''"},
    {"index idx_org_memory_updated ON org_memory",
     "CREATE INDEX idx_org_memory_updated ON org_memory(updated_at)"},
    {"trigger memories_ai ON memories", "CREATE TRIGGER memories_ai AFTER INSERT ON memories"},
    {"trigger memories_ad ON memories", "CREATE TRIGGER memories_ad AFTER DELETE ON memories"},
    {"trigger memories_au ON memories",
     "CREATE TRIGGER memories_au AFTER UPDATE OF title, summary, people, organizations, dates, "
     "numbers, projects, decisions ON memories"},
    {"trigger facts_ai ON facts", "CREATE TRIGGER facts_ai AFTER INSERT ON facts"},
    {"trigger facts_ad ON facts", "CREATE TRIGGER facts_ad AFTER DELETE ON facts"},
    {"trigger file_chunks_ai ON file_chunks",
     "CREATE TRIGGER file_chunks_ai AFTER INSERT ON file_chunks"},
    {"trigger file_chunks_au ON file_chunks",
     "CREATE TRIGGER file_chunks_au AFTER UPDATE OF text ON file_chunks"},
    {"trigger file_chunks_ad ON file_chunks",
     "CREATE TRIGGER file_chunks_ad AFTER DELETE ON file_chunks"},
    {"trigger activities_ai ON activities",
     "CREATE TRIGGER activities_ai AFTER INSERT ON activities"},
    {"trigger activities_ad ON activities",
     "CREATE TRIGGER activities_ad AFTER DELETE ON activities"},
    {"trigger activities_au ON activities",
     "CREATE TRIGGER activities_au AFTER UPDATE OF app_name, window_title, url ON activities"},
    {"trigger org_memory_ai ON org_memory",
     "CREATE TRIGGER org_memory_ai AFTER INSERT ON org_memory"},
    {"trigger org_memory_ad ON org_memory",
     "CREATE TRIGGER org_memory_ad AFTER DELETE ON org_memory"},
    {"trigger org_memory_au ON org_memory",
     "CREATE TRIGGER org_memory_au AFTER UPDATE OF title, summary, content ON org_memory"},
    {"trigger snapshots_ai ON snapshots", "CREATE TRIGGER snapshots_ai AFTER INSERT ON snapshots"},
    {"trigger snapshots_ad ON snapshots", "CREATE TRIGGER snapshots_ad AFTER DELETE ON snapshots"},
    {"trigger tasks_listed_ai ON tasks", "CREATE TRIGGER tasks_listed_ai AFTER INSERT ON tasks"},
    {"trigger tasks_listed_au ON tasks",
     "CREATE TRIGGER tasks_listed_au AFTER UPDATE OF closed_at, memory_id ON tasks"},
    {"trigger activities_listed_au ON activities",
     "CREATE TRIGGER activities_listed_au AFTER UPDATE OF started_at ON activities"},
    {"trigger memories_listed_au ON memories",
     "CREATE TRIGGER memories_listed_au AFTER UPDATE OF activity_id ON memories"},
    {"trigger snapshots_au ON snapshots",
     "CREATE TRIGGER snapshots_au AFTER UPDATE OF text ON snapshots"},
};

class Schema : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
    }
    Connection& db() { return store_->db(); }
    void exec(const std::string& sql) { ASSERT_TRUE(db().exec(sql)) << sql; }
    int64_t count(const std::string& sql) { return db().query_int64(sql).value().value_or(-1); }
    std::string error_of(const std::string& sql) {
        auto result = db().exec(sql);
        return result ? "" : result.error();
    }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
    std::optional<Store> store_;
};

// A day's worth of rows that touch every cascade and every full-text table.
const char* kSampleRows = R"sql(
INSERT INTO activities(id, app_name, window_title, url, started_at, ended_at) VALUES
  (1, 'Chrome', 'Budget review', 'https://docs.example.com/budget', 10, 20),
  (2, 'Slack', 'General', NULL, 30, 40);
INSERT INTO snapshots(id, activity_id, captured_at, text, text_hash) VALUES
  (1, 1, 11, 'quarterly budget figures', 'h1'), (2, 2, 31, 'lunch plans', 'h2');
INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, decisions, keep, confidence, model) VALUES
  (1, 1, 21, 'doc', 'Budget review', 'Reviewed the quarterly budget', '["Alice"]', '["approve Zeppelin"]', 1, 0.9, 'm'),
  (2, 2, 41, 'chat', 'Lunch', 'Lunch plans', '[]', '[]', 1, 0.5, 'm');
INSERT INTO facts(id, memory_id, subject, attribute, value, key, as_of, created_at) VALUES
  (1, 1, 'Budget', 'owner', 'Alice', 'budget|owner', 21, 21);
INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen) VALUES (1, 'person', 'Alice', 'alice', 21, 21);
INSERT INTO memory_entities(memory_id, entity_id) VALUES (1, 1), (2, 1);
INSERT INTO entity_aliases(alias, entity_id, shown) VALUES ('ali', 1, 'Ali');
INSERT INTO tasks(id, memory_id, text, normalized, created_at) VALUES (1, 1, 'Send the budget', 'send the budget', 21);
INSERT INTO memory_vectors(memory_id, model, vec) VALUES (1, 'e', x'0000803f');
INSERT INTO meetings(id, activity_id, title, started_at) VALUES (1, 1, 'Budget call', 10);
INSERT INTO files(id, path, name, ext, size, mtime, indexed_at) VALUES (1, '/d/plan.txt', 'plan.txt', 'txt', 5, 1, 2);
INSERT INTO file_chunks(id, file_id, ord, text) VALUES (1, 1, 0, 'roadmap milestones'), (2, 1, 1, 'hiring plan');
INSERT INTO file_vectors(chunk_id, vec) VALUES (1, x'0000803f'), (2, x'0000803f');
INSERT INTO org_memory(rid, id, org_id, kind, title, visibility, created_at, updated_at, fetched_at) VALUES
  (1, 'o1', 'org', 'memory', 'Offsite agenda', 'team', 1, 1, 1);
)sql";

TEST_F(Schema, EqualsTheWrittenLayout) {
    Layout tables, objects;
    for (auto& [name, definition] : testing::layout(db())) {
        if (name.find(' ') == std::string::npos) {
            tables[name] = definition;
        } else if (name.starts_with("trigger ")) {
            objects[name] = definition.substr(0, definition.find(" BEGIN"));
        } else {
            objects[name] = definition;
        }
    }
    EXPECT_EQ(tables, kTables);
    EXPECT_EQ(objects, kObjects);
    EXPECT_EQ(tables.size(), 30u);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 21);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              23);
    EXPECT_EQ(testing::column_lines(db(), "memories_content"),
              (std::vector<std::string>{"id INTEGER", "title TEXT", "summary TEXT", "entities"}));
}

TEST_F(Schema, ConnectionSettingsHoldAfterOpen) {
    EXPECT_EQ(db().query_text("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count("PRAGMA synchronous"), 2);
    EXPECT_EQ(count("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(count("PRAGMA wal_autocheckpoint"), 1000);
}

TEST_F(Schema, RunningTheScriptAgainChangesNothing) {
    exec(kSampleRows);
    auto layout = testing::layout(db());
    auto rows = testing::all_rows(db());
    exec(std::string(kSchema));
    EXPECT_EQ(testing::layout(db()), layout);
    EXPECT_EQ(testing::all_rows(db()), rows);
}

TEST_F(Schema, DeletingAnActivityCascadesThroughItsMemoryAndTheSearchIndexes) {
    exec(kSampleRows);
    ASSERT_EQ(count("SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'quarterly'"), 1);
    ASSERT_EQ(count("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'budget'"), 1);
    exec("DELETE FROM activities WHERE id = 1");
    const std::pair<const char*, int64_t> after[] = {
        {"SELECT count(*) FROM snapshots", 1},
        {"SELECT count(*) FROM memories", 1},
        {"SELECT count(*) FROM meetings", 0},
        {"SELECT count(*) FROM facts", 0},
        {"SELECT count(*) FROM tasks", 0},
        {"SELECT count(*) FROM memory_entities", 1},
        {"SELECT count(*) FROM memory_vectors", 0},
        {"SELECT count(*) FROM entities", 1},
        {"SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'quarterly'", 0},
        {"SELECT count(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'lunch'", 1},
        {"SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'budget OR alice OR zeppelin'",
         0},
        {"SELECT count(*) FROM facts_fts WHERE facts_fts MATCH 'alice'", 0},
        {"SELECT count(*) FROM activities_fts WHERE activities_fts MATCH 'chrome'", 0},
        {"SELECT count(*) FROM activities_fts WHERE activities_fts MATCH 'slack'", 1},
    };
    for (auto& [sql, expected] : after) EXPECT_EQ(count(sql), expected) << sql;
    for (const char* table : {"snapshots_fts", "memories_fts", "facts_fts", "activities_fts"})
        EXPECT_EQ(error_of(fmt::format("INSERT INTO {0}({0}) VALUES ('integrity-check')", table)),
                  "")
            << table;
}

TEST_F(Schema, DeletingAFileOrAnEntityCascades) {
    exec(kSampleRows);
    exec("DELETE FROM files WHERE id = 1");
    EXPECT_EQ(count("SELECT count(*) FROM file_chunks"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM file_vectors"), 0);
    EXPECT_EQ(
        count(
            "SELECT count(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH 'roadmap OR hiring'"),
        0);
    exec("DELETE FROM entities WHERE id = 1");
    EXPECT_EQ(count("SELECT count(*) FROM memory_entities"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM entity_aliases"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM memories"), 2);
}

TEST_F(Schema, FullTextTablesFollowUpdates) {
    exec(kSampleRows);
    auto hits = [&](const std::string& table, const std::string& query) {
        return count(fmt::format("SELECT count(*) FROM {0} WHERE {0} MATCH '{1}'", table, query));
    };
    // A word that stands only in an entity list is found through the entities column.
    EXPECT_EQ(hits("memories_fts", "zeppelin"), 1);
    EXPECT_EQ(hits("memories_fts", "entities:alice"), 1);

    int64_t before = sqlite3_total_changes64(db().handle());
    exec("UPDATE memories SET keep = 0, feedback = 'ignore' WHERE id = 1");
    EXPECT_EQ(sqlite3_total_changes64(db().handle()) - before, 1)
        << "no trigger wrote to the index";

    // Each change: the full-text table, the statement, a word it removes ("" for none), a word it
    // adds.
    struct Change {
        const char* table;
        const char* sql;
        const char* gone;
        const char* found;
    };
    const Change changes[] = {
        {"memories_fts", "UPDATE memories SET title = 'Forecast meeting' WHERE id = 1",
         "title:budget", "forecast"},
        {"memories_fts", "UPDATE memories SET projects = '[\"Atlas\"]' WHERE id = 2", "", "atlas"},
        {"snapshots_fts", "UPDATE snapshots SET text = 'dinner plans' WHERE id = 2", "lunch",
         "dinner"},
        {"file_chunks_fts", "UPDATE file_chunks SET text = 'release notes' WHERE id = 1", "roadmap",
         "release"},
        {"activities_fts", "UPDATE activities SET window_title = 'Forecast' WHERE id = 1", "review",
         "forecast"},
        {"org_memory_fts", "UPDATE org_memory SET title = 'Retreat schedule' WHERE rid = 1",
         "offsite", "retreat"},
    };
    for (const auto& c : changes) {
        exec(c.sql);
        if (*c.gone) {
            EXPECT_EQ(hits(c.table, c.gone), 0) << c.sql;
        }
        EXPECT_EQ(hits(c.table, c.found), 1) << c.sql;
    }
    exec("DELETE FROM org_memory WHERE rid = 1");
    EXPECT_EQ(hits("org_memory_fts", "retreat"), 0);

    for (const char* table : {"memories_fts", "facts_fts", "file_chunks_fts", "activities_fts",
                              "org_memory_fts", "snapshots_fts"})
        EXPECT_EQ(error_of(fmt::format("INSERT INTO {0}({0}) VALUES ('integrity-check')", table)),
                  "")
            << table;
}

TEST_F(Schema, ConstraintsAndDefaults) {
    exec(kSampleRows);
    const std::pair<const char*, const char*> refused[] = {
        {"INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
         "model) "
         "VALUES (1, 1, 'k', 't', 's', 1, 1, 'm')",
         "UNIQUE constraint failed: memories.activity_id"},
        {"INSERT INTO signals(day, kind, ref_id, title, created_at) VALUES ('d', 'task', 1, 't', "
         "1), "
         "('d', 'task', 1, 't', 2)",
         "UNIQUE constraint failed: signals.day, signals.kind, signals.ref_id, signals.title"},
        {"INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('person', "
         "'ALICE', 'alice', 1, 1)",
         "UNIQUE constraint failed: entities.kind, entities.normalized"},
        {"INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (99, 1, 't', "
         "'h')",
         "FOREIGN KEY constraint failed"},
    };
    for (auto& [sql, error] : refused) EXPECT_EQ(error_of(sql), error) << sql;

    exec("INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (7, 'Notes', 1, 1)");
    EXPECT_EQ(db().query_text("SELECT memory_status || '/' || scope || '/' || window_title || '/' "
                              "|| snapshot_count "
                              "FROM activities WHERE id = 7")
                  .value(),
              "pending/personal//0");
}

}  // namespace
}  // namespace kv::store
