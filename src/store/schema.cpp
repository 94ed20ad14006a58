#include "store/schema.h"

namespace kv::store {

// The entity text of a memory row: its seven lists joined by single spaces. `r` is the row
// prefix ("" in the view, "new." and "old." in the triggers).
#define KV_ENTITY_TEXT(r)                                                     \
    r "people || ' ' || " r "organizations || ' ' || " r "dates || ' ' || " r \
      "numbers || ' ' || " r "projects || ' ' || " r "decisions"

#define KV_MEMORIES_VIEW                                              \
    "memories_content AS SELECT id, title, summary, " KV_ENTITY_TEXT( \
        "") " AS entities FROM memories"

// The memory, fact and document full-text tables keep indexes of every word's first two and first
// three characters: the searches ask for each word as a prefix ("bo"*), which without such an index
// merges the lists of all the words that begin so. The memory search takes every word of a
// question, one letter too ("I", "a"), so its table keeps the first characters as well.
#define KV_MEMORIES_FTS                                                              \
    "memories_fts USING fts5(title, summary, entities, content='memories_content', " \
    "content_rowid='id', "                                                           \
    "tokenize='porter unicode61', prefix='1 2 3')"

#define KV_FACTS_FTS                                                                        \
    "facts_fts USING fts5(subject, attribute, value, content='facts', content_rowid='id', " \
    "tokenize='porter unicode61', prefix='2 3')"

#define KV_FILE_CHUNKS_FTS                                                         \
    "file_chunks_fts USING fts5(text, content='file_chunks', content_rowid='id', " \
    "tokenize='porter unicode61', prefix='2 3')"

#define KV_MEMORIES_FTS_INSERT(r)                                                               \
    "INSERT INTO memories_fts(rowid, title, summary, entities) VALUES (" r "id, " r "title, " r \
    "summary, " KV_ENTITY_TEXT(r) ");"
#define KV_MEMORIES_FTS_DELETE(r)                                                                  \
    "INSERT INTO memories_fts(memories_fts, rowid, title, summary, entities) VALUES ('delete', " r \
    "id, " r "title, " r "summary, " KV_ENTITY_TEXT(r) ");"

#define KV_MEMORIES_AI \
    "memories_ai AFTER INSERT ON memories BEGIN " KV_MEMORIES_FTS_INSERT("new.") " END"
#define KV_MEMORIES_AD \
    "memories_ad AFTER DELETE ON memories BEGIN " KV_MEMORIES_FTS_DELETE("old.") " END"
#define KV_MEMORIES_AU                                                                    \
    "memories_au AFTER UPDATE OF title, summary, people, organizations, dates, numbers, " \
    "projects, decisions "                                                                \
    "ON memories BEGIN " KV_MEMORIES_FTS_DELETE("old.") " " KV_MEMORIES_FTS_INSERT("new.") " END"

#define KV_ENTITY_ALIASES                                                                   \
    "entity_aliases (\n  alias TEXT PRIMARY KEY,\n  entity_id INTEGER NOT NULL REFERENCES " \
    "entities(id) ON "                                                                      \
    "DELETE CASCADE,\n  shown TEXT NOT NULL\n)"
#define KV_CONNECTOR_RUNS                                                                        \
    "connector_runs (\n  id TEXT PRIMARY KEY,\n  last_run INTEGER NOT NULL DEFAULT 0,\n  items " \
    "INTEGER NOT "                                                                               \
    "NULL DEFAULT 0,\n  error TEXT NOT NULL DEFAULT ''\n)"

namespace schema {

const std::string_view kMemoriesContentView = "CREATE VIEW " KV_MEMORIES_VIEW;
const std::string_view kMemoriesFtsTable = "CREATE VIRTUAL TABLE " KV_MEMORIES_FTS;
const std::string_view kFactsFtsTable = "CREATE VIRTUAL TABLE " KV_FACTS_FTS;
const std::string_view kFileChunksFtsTable = "CREATE VIRTUAL TABLE " KV_FILE_CHUNKS_FTS;
const std::string_view kMemoriesInsertTrigger = "CREATE TRIGGER " KV_MEMORIES_AI;
const std::string_view kMemoriesDeleteTrigger = "CREATE TRIGGER " KV_MEMORIES_AD;
const std::string_view kMemoriesUpdateTrigger = "CREATE TRIGGER IF NOT EXISTS " KV_MEMORIES_AU;
const std::string_view kEntityAliasesTable = "CREATE TABLE IF NOT EXISTS " KV_ENTITY_ALIASES;
const std::string_view kConnectorRunsTable = "CREATE TABLE IF NOT EXISTS " KV_CONNECTOR_RUNS;

}  // namespace schema

const std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = FULL;
PRAGMA busy_timeout = 5000;
PRAGMA wal_autocheckpoint = 1000;

CREATE TABLE IF NOT EXISTS activities (
  id INTEGER PRIMARY KEY,
  app_name TEXT NOT NULL,
  app_path TEXT,
  window_title TEXT NOT NULL DEFAULT '',
  url TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  snapshot_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_activities_started ON activities(started_at);

CREATE TABLE IF NOT EXISTS snapshots (
  id INTEGER PRIMARY KEY,
  activity_id INTEGER NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
  captured_at INTEGER NOT NULL,
  text TEXT NOT NULL,
  text_hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snapshots_activity ON snapshots(activity_id);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS memories (
  id INTEGER PRIMARY KEY,
  activity_id INTEGER NOT NULL UNIQUE REFERENCES activities(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL,
  people TEXT NOT NULL DEFAULT '[]',
  organizations TEXT NOT NULL DEFAULT '[]',
  dates TEXT NOT NULL DEFAULT '[]',
  numbers TEXT NOT NULL DEFAULT '[]',
  keep INTEGER NOT NULL,
  confidence REAL NOT NULL,
  dropped INTEGER NOT NULL DEFAULT 0,
  model TEXT NOT NULL,
  feedback TEXT,
  group_key TEXT NOT NULL DEFAULT '',
  projects TEXT NOT NULL DEFAULT '[]',
  decisions TEXT NOT NULL DEFAULT '[]',
  feedback_sent_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_memories_created ON memories(created_at);
CREATE INDEX IF NOT EXISTS idx_memories_kept ON memories(id, keep, feedback);

CREATE VIEW IF NOT EXISTS )sql" KV_MEMORIES_VIEW R"sql(;
CREATE VIRTUAL TABLE IF NOT EXISTS )sql" KV_MEMORIES_FTS R"sql(;
CREATE TRIGGER IF NOT EXISTS )sql" KV_MEMORIES_AI R"sql(;
CREATE TRIGGER IF NOT EXISTS )sql" KV_MEMORIES_AD R"sql(;

CREATE TABLE IF NOT EXISTS facts (
  id INTEGER PRIMARY KEY,
  memory_id INTEGER NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  attribute TEXT NOT NULL,
  value TEXT NOT NULL,
  key TEXT NOT NULL,
  as_of INTEGER NOT NULL,
  origin TEXT NOT NULL DEFAULT 'model',
  status TEXT NOT NULL DEFAULT 'active',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS facts_key ON facts(key);
CREATE INDEX IF NOT EXISTS facts_memory ON facts(memory_id);

CREATE VIRTUAL TABLE IF NOT EXISTS )sql" KV_FACTS_FTS R"sql(;
CREATE TRIGGER IF NOT EXISTS facts_ai AFTER INSERT ON facts BEGIN
  INSERT INTO facts_fts(rowid, subject, attribute, value) VALUES (new.id, new.subject, new.attribute, new.value);
END;
CREATE TRIGGER IF NOT EXISTS facts_ad AFTER DELETE ON facts BEGIN
  INSERT INTO facts_fts(facts_fts, rowid, subject, attribute, value) VALUES ('delete', old.id, old.subject, old.attribute, old.value);
END;

CREATE TABLE IF NOT EXISTS entities (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  normalized TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  mentions INTEGER NOT NULL DEFAULT 0,
  UNIQUE (kind, normalized)
);

CREATE TABLE IF NOT EXISTS memory_entities (
  memory_id INTEGER NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  entity_id INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  PRIMARY KEY (memory_id, entity_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_memory_entities_entity ON memory_entities(entity_id);

CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY,
  memory_id INTEGER NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  normalized TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  created_at INTEGER NOT NULL,
  closed_at INTEGER,
  owner TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_memory ON tasks(memory_id);

CREATE TABLE IF NOT EXISTS recaps (
  day TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  generated_at INTEGER NOT NULL,
  sources TEXT NOT NULL DEFAULT '[]'
);

CREATE TABLE IF NOT EXISTS board_positions (
  node_key TEXT PRIMARY KEY,
  x REAL NOT NULL,
  y REAL NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS conversations (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  sources TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id);

CREATE TABLE IF NOT EXISTS board_links (
  id INTEGER PRIMARY KEY,
  from_key TEXT NOT NULL,
  to_key TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  UNIQUE (from_key, to_key)
);

CREATE TABLE IF NOT EXISTS board_notes (
  node_key TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS signals (
  id INTEGER PRIMARY KEY,
  day TEXT NOT NULL,
  kind TEXT NOT NULL,
  ref_id INTEGER NOT NULL DEFAULT 0,
  activity_id INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  score REAL NOT NULL DEFAULT 0,
  rank INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'open',
  features TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  UNIQUE (day, kind, ref_id, title)
);
CREATE INDEX IF NOT EXISTS idx_signals_day ON signals(day, rank);

CREATE TABLE IF NOT EXISTS alignment_days (
  day TEXT PRIMARY KEY,
  score REAL NOT NULL,
  memories INTEGER NOT NULL,
  near INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS meetings (
  id INTEGER PRIMARY KEY,
  activity_id INTEGER NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  status TEXT NOT NULL DEFAULT 'recording',
  detail TEXT NOT NULL DEFAULT '',
  audio_dir TEXT
);

CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  ext TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  text_hash TEXT NOT NULL DEFAULT '',
  indexed_at INTEGER NOT NULL,
  chunk_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok'
);

CREATE TABLE IF NOT EXISTS file_chunks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_file_chunks_file ON file_chunks(file_id);

CREATE VIRTUAL TABLE IF NOT EXISTS )sql" KV_FILE_CHUNKS_FTS R"sql(;
CREATE TRIGGER IF NOT EXISTS file_chunks_ai AFTER INSERT ON file_chunks BEGIN
  INSERT INTO file_chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS file_chunks_au AFTER UPDATE OF text ON file_chunks BEGIN
  INSERT INTO file_chunks_fts(file_chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO file_chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS file_chunks_ad AFTER DELETE ON file_chunks BEGIN
  INSERT INTO file_chunks_fts(file_chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;

CREATE TABLE IF NOT EXISTS file_vectors (
  chunk_id INTEGER PRIMARY KEY REFERENCES file_chunks(id) ON DELETE CASCADE,
  vec BLOB NOT NULL
);

CREATE TABLE IF NOT EXISTS memory_vectors (
  memory_id INTEGER PRIMARY KEY REFERENCES memories(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  vec BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_memory_vectors_memory ON memory_vectors(memory_id);

CREATE TABLE IF NOT EXISTS sync_log (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  item_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  visibility TEXT NOT NULL,
  org_id TEXT NOT NULL,
  server_url TEXT NOT NULL,
  synced_at INTEGER NOT NULL,
  deleted_at INTEGER,
  payload_hash TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_sync_log_at ON sync_log(synced_at);
CREATE INDEX IF NOT EXISTS idx_sync_log_item ON sync_log(kind, item_id);

CREATE TABLE IF NOT EXISTS sync_state (
  kind TEXT NOT NULL,
  item_id INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  pushed_at INTEGER NOT NULL,
  deleted_at INTEGER,
  PRIMARY KEY (kind, item_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS sync_outbox (
  kind TEXT NOT NULL,
  item_id INTEGER NOT NULL,
  op TEXT NOT NULL,
  hash TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_at INTEGER NOT NULL,
  last_error TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  enqueued_at INTEGER NOT NULL,
  PRIMARY KEY (kind, item_id, op)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS org_memory (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  org_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  visibility TEXT NOT NULL,
  author_name TEXT NOT NULL DEFAULT '',
  author_email TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  occurred_at INTEGER,
  source TEXT NOT NULL DEFAULT '',
  fetched_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_org_memory_updated ON org_memory(updated_at);

CREATE TABLE IF NOT EXISTS org_memory_vectors (
  rid INTEGER PRIMARY KEY REFERENCES org_memory(rid) ON DELETE CASCADE,
  model TEXT NOT NULL,
  vec BLOB NOT NULL
);

CREATE TABLE IF NOT EXISTS source_lines (
  source TEXT NOT NULL,
  line_hash TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (source, line_hash)
) WITHOUT ROWID;

CREATE VIRTUAL TABLE IF NOT EXISTS activities_fts USING fts5(app_name, window_title, url, content='activities', content_rowid='id', tokenize='porter unicode61');
CREATE TRIGGER IF NOT EXISTS activities_ai AFTER INSERT ON activities BEGIN
  INSERT INTO activities_fts(rowid, app_name, window_title, url) VALUES (new.id, new.app_name, new.window_title, new.url);
END;
CREATE TRIGGER IF NOT EXISTS activities_ad AFTER DELETE ON activities BEGIN
  INSERT INTO activities_fts(activities_fts, rowid, app_name, window_title, url) VALUES ('delete', old.id, old.app_name, old.window_title, old.url);
END;
CREATE TRIGGER IF NOT EXISTS activities_au AFTER UPDATE OF app_name, window_title, url ON activities BEGIN
  INSERT INTO activities_fts(activities_fts, rowid, app_name, window_title, url) VALUES ('delete', old.id, old.app_name, old.window_title, old.url);
  INSERT INTO activities_fts(rowid, app_name, window_title, url) VALUES (new.id, new.app_name, new.window_title, new.url);
END;

CREATE VIRTUAL TABLE IF NOT EXISTS org_memory_fts USING fts5(title, summary, content, content='org_memory', content_rowid='rid', tokenize='porter unicode61');
CREATE TRIGGER IF NOT EXISTS org_memory_ai AFTER INSERT ON org_memory BEGIN
  INSERT INTO org_memory_fts(rowid, title, summary, content) VALUES (new.rid, new.title, new.summary, new.content);
END;
CREATE TRIGGER IF NOT EXISTS org_memory_ad AFTER DELETE ON org_memory BEGIN
  INSERT INTO org_memory_fts(org_memory_fts, rowid, title, summary, content) VALUES ('delete', old.rid, old.title, old.summary, old.content);
END;
CREATE TRIGGER IF NOT EXISTS org_memory_au AFTER UPDATE OF title, summary, content ON org_memory BEGIN
  INSERT INTO org_memory_fts(org_memory_fts, rowid, title, summary, content) VALUES ('delete', old.rid, old.title, old.summary, old.content);
  INSERT INTO org_memory_fts(rowid, title, summary, content) VALUES (new.rid, new.title, new.summary, new.content);
END;

CREATE VIRTUAL TABLE IF NOT EXISTS snapshots_fts USING fts5(text, content='snapshots', content_rowid='id', tokenize='porter unicode61');
CREATE TRIGGER IF NOT EXISTS snapshots_ai AFTER INSERT ON snapshots BEGIN
  INSERT INTO snapshots_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS snapshots_ad AFTER DELETE ON snapshots BEGIN
  INSERT INTO snapshots_fts(snapshots_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER IF NOT EXISTS snapshots_au AFTER UPDATE OF text ON snapshots BEGIN
  INSERT INTO snapshots_fts(snapshots_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO snapshots_fts(rowid, text) VALUES (new.id, new.text);
END;
)sql";

}  // namespace kv::store
