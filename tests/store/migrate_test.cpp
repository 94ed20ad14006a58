// The migrations: files of older layouts (one fixture per guard, and the oldest layout with
// all of them at once) end with exactly the layout of a new file; the data fixes do their work
// once; a failure in the middle of a step leaves the file as before that step.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/memory_keyring.h"
#include "store/layout.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"

namespace kv::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The memory view and its triggers as they stood before projects and decisions were indexed.
#define OLD_ENTITIES(r) \
    r "people || ' ' || " r "organizations || ' ' || " r "dates || ' ' || " r "numbers"
const std::string kOldMemoryIndexing =
    "DROP TRIGGER IF EXISTS memories_au; DROP TRIGGER memories_ai; DROP TRIGGER memories_ad; DROP VIEW memories_content;"
    "CREATE VIEW memories_content AS SELECT id, title, summary, " OLD_ENTITIES("") " AS entities FROM memories;"
    "CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN INSERT INTO memories_fts(rowid, title, summary, "
    "entities) VALUES (new.id, new.title, new.summary, " OLD_ENTITIES("new.") "); END;"
    "CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN INSERT INTO memories_fts(memories_fts, rowid, title, "
    "summary, entities) VALUES ('delete', old.id, old.title, old.summary, " OLD_ENTITIES("old.") "); END;";

// Each turns a file of the current layout into one that lacks what one guard tests.
struct Regression {
    const char* guard;
    std::string sql;
};
const Regression kRegressions[] = {
    {"1 sync_log lacks reason", "ALTER TABLE sync_log DROP COLUMN reason"},
    {"2 sync_log lacks payload", "ALTER TABLE sync_log DROP COLUMN payload"},
    {"3 meetings lacks notes", "ALTER TABLE meetings DROP COLUMN notes"},
    {"4 meetings lacks attendees", "ALTER TABLE meetings DROP COLUMN attendees"},
    {"5 meetings lacks speakers", "ALTER TABLE meetings DROP COLUMN speakers"},
    {"6 snapshots lacks image", "ALTER TABLE snapshots DROP COLUMN image"},
    {"7 snapshots lacks raw_text", "ALTER TABLE snapshots DROP COLUMN raw_text"},
    {"8 activities lacks memory_status",
     "DROP INDEX idx_activities_failed; ALTER TABLE activities DROP COLUMN memory_status"},
    {"9 memories lacks group_key",
     "DROP INDEX idx_memories_no_group_key; ALTER TABLE memories DROP COLUMN group_key"},
    {"10 memories lacks feedback_sent_at", "ALTER TABLE memories DROP COLUMN feedback_sent_at"},
    {"11 memories lacks projects",
     kOldMemoryIndexing +
         "DROP INDEX idx_memories_window; ALTER TABLE memories DROP COLUMN decisions;"
         "DROP INDEX idx_memories_projects; ALTER TABLE memories DROP COLUMN projects"},
    {"12 memories lacks decisions",
     kOldMemoryIndexing +
         "DROP INDEX idx_memories_window; ALTER TABLE memories DROP COLUMN decisions"},
    {"13 memories_fts over the table",
     "DROP TABLE memories_fts; CREATE VIRTUAL TABLE memories_fts USING fts5(title, summary, "
     "entities, "
     "content='memories', content_rowid='id', tokenize='porter unicode61')"},
    {"14 facts lacks owner",
     "ALTER TABLE facts DROP COLUMN stance; ALTER TABLE facts DROP COLUMN owner"},
    {"15 memories lacks pinned",
     "ALTER TABLE memories DROP COLUMN edited_at; ALTER TABLE memories DROP COLUMN pinned"},
    {"16 no memories_au", "DROP TRIGGER memories_au"},
    {"17 files lacks url", "ALTER TABLE files DROP COLUMN url"},
    {"18 no entity_aliases", "DROP TABLE entity_aliases"},
    {"19 no connector_runs", "DROP TABLE connector_runs"},
    {"20 entities lacks profile",
     "ALTER TABLE entities DROP COLUMN profile_at; ALTER TABLE entities DROP COLUMN profile"},
    {"21 activities lacks scope", "ALTER TABLE activities DROP COLUMN scope"},
    {"22 memories lacks visibility", "ALTER TABLE memories DROP COLUMN visibility"},
    {"23 tasks lacks closed_by",
     "ALTER TABLE tasks DROP COLUMN evidence_memory_id; ALTER TABLE tasks DROP COLUMN "
     "evidence; ALTER TABLE tasks DROP COLUMN closed_by"},
    {"24 tasks lacks owner", "ALTER TABLE tasks DROP COLUMN owner"},
    {"25 tasks lacks listed_at",
     "DROP INDEX idx_tasks_listed; DROP TRIGGER tasks_listed_ai; DROP TRIGGER tasks_listed_au; "
     "DROP TRIGGER activities_listed_au; DROP TRIGGER memories_listed_au; ALTER TABLE tasks DROP "
     "COLUMN listed_at"},
    {"26 memories_fts without prefix indexes",
     "DROP TABLE memories_fts; CREATE VIRTUAL TABLE memories_fts USING fts5(title, summary, "
     "entities, "
     "content='memories_content', content_rowid='id', tokenize='porter unicode61')"},
    {"27 facts_fts without prefix indexes",
     "DROP TABLE facts_fts; CREATE VIRTUAL TABLE facts_fts USING fts5(subject, attribute, value, "
     "content='facts', "
     "content_rowid='id', tokenize='porter unicode61')"},
    {"28 file_chunks_fts without prefix indexes",
     "DROP TABLE file_chunks_fts; CREATE VIRTUAL TABLE file_chunks_fts USING fts5(text, "
     "content='file_chunks', content_rowid='id', tokenize='porter unicode61')"},
    {"29 memories_fts without the one-character prefix index",
     "DROP TABLE memories_fts; CREATE VIRTUAL TABLE memories_fts USING fts5(title, summary, "
     "entities, content='memories_content', content_rowid='id', tokenize='porter unicode61', "
     "prefix='2 3')"},
};

// The oldest layout: every guard at once (step 11 covers step 12).
std::string oldest_layout() {
    std::string sql;
    for (auto it = std::rbegin(kRegressions); it != std::rend(kRegressions); ++it)
        if (!std::string_view(it->guard).starts_with("12 ")) sql += it->sql + ";\n";
    return sql;
}

class Migrate : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(keyring_.write(vault::kDatabaseKeyEntry, kKey)); }

    Result<Store> open() { return Store::open(dir_->path(), keyring_); }
    Connection keyed() {
        auto db = Connection::open(dir_->path() / "memory.db").value();
        EXPECT_TRUE(db.key(vault::key_bytes(kKey).value()));
        return db;
    }
    // A new file of the current layout, then `sql` run on it.
    void make_file(const std::string& sql) {
        ASSERT_TRUE(open()) << "new file";
        auto db = keyed();
        ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF")) << "as a file of that age was used";
        auto result = db.exec(sql);
        ASSERT_TRUE(result) << result.error();
    }
    void exec(Store& store, const std::string& sql) { ASSERT_TRUE(store.db().exec(sql)) << sql; }
    // A file of the current layout that holds the rows of `sql`.
    void write_rows(const std::string& sql) {
        auto store = open();
        ASSERT_TRUE(store) << store.error();
        exec(*store, sql);
    }
    // The same, opened once more.
    Result<Store> reopened_with(const std::string& sql) {
        write_rows(sql);
        return open();
    }
    std::string text(Store& store, const std::string& sql) {
        auto value = store.db().query_text(sql);
        return value ? value->value_or("(no row)") : "error: " + value.error();
    }

    static const std::map<std::string, std::string>& new_layout() {
        static const auto layout = [] {
            testing::TempDir dir;
            platform::MemoryKeyring keyring;
            auto store = Store::open(dir.path(), keyring);
            return testing::layout(store->db(), false);
        }();
        return layout;
    }

    std::unique_ptr<testing::TempDir> dir_ = std::make_unique<testing::TempDir>();
    platform::MemoryKeyring keyring_;
};

TEST_F(Migrate, EveryOlderLayoutEndsAsANewFileAndASecondOpenChangesNothing) {
    std::vector<Regression> fixtures(std::begin(kRegressions), std::end(kRegressions));
    fixtures.push_back({"all at once: the oldest layout", oldest_layout()});
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.guard);
        dir_ = std::make_unique<testing::TempDir>();
        make_file(fixture.sql);
        {
            auto db = keyed();
            ASSERT_NE(testing::layout(db, false), new_layout()) << "the fixture lacks something";
        }
        auto store = open();
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(testing::layout(store->db(), false), new_layout());
        exec(*store,
             "INSERT INTO activities(app_name, started_at, ended_at) VALUES ('Notes', 1, 2)");
        auto rows = testing::all_rows(store->db());
        store = fail("closed");

        testing::LogCapture log;
        auto again = open();
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(testing::layout(again->db(), false), new_layout());
        EXPECT_EQ(testing::all_rows(again->db()), rows);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

TEST_F(Migrate, NewFileGetsTheMarkerAndLogsNothingOfItsOwn) {
    dir_ = std::make_unique<testing::TempDir>();
    testing::LogCapture log;
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT value FROM settings WHERE key = 'memory_schema'"), "6");
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(Migrate, MemoriesIndexedBeforeDecisionsAreFoundByEveryListAfterwards) {
    make_file(
        kRegressions[11].sql +
        ";INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (1, 'Docs', 1, 2);"
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, projects, keep, "
        "confidence, model) "
        "VALUES (1, 1, 'doc', 'Roadmap', 'Next quarter', '[\"Atlas\"]', 1, 1, 'm')");
    {
        auto db = keyed();
        ASSERT_EQ(
            db.query_int64("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'atlas'")
                .value(),
            0);
    }
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'atlas'"),
              "1");
    exec(*store,
         "INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (2, 'Mail', 3, 4);"
         "INSERT INTO memories(activity_id, created_at, kind, title, summary, decisions, keep, "
         "confidence, model) "
         "VALUES (2, 3, 'mail', 'Vendor', 'Picked one', '[\"choose Zeppelin\"]', 1, 1, 'm')");
    EXPECT_EQ(text(*store, "SELECT rowid FROM memories_fts WHERE memories_fts MATCH 'zeppelin'"),
              "2");
    exec(*store, "UPDATE memories SET decisions = '[\"choose Blimp\"]' WHERE id = 2");
    EXPECT_EQ(text(*store, "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'zeppelin'"),
              "0");
    EXPECT_EQ(text(*store, "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'blimp'"),
              "1");
}

TEST_F(Migrate, IndexDeclaredOverTheTableIsRebuiltOverTheViewOnce) {
    make_file(
        kRegressions[12].sql +
        ";INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (1, 'Docs', 1, 2);"
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, keep, "
        "confidence, model) "
        "VALUES (1, 1, 'doc', 'Roadmap', 'Next quarter', '[\"Priya\"]', 1, 1, 'm')");
    testing::LogCapture log;
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(
        text(*store,
             "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'priya AND roadmap'"),
        "1");
    store = fail("closed");
    ASSERT_TRUE(open());
    EXPECT_THAT(log.messages(),
                ElementsAre("store: rebuilt the memory search index against the content view"));
}

// The prefix searches rank the same rows in the same order before and after the indexes are
// made again with their prefix indexes, and rows written afterwards reach them by the triggers.
TEST_F(Migrate, SearchIndexesWithoutPrefixIndexesAreRebuiltOnceAndFindTheSameRows) {
    make_file(
        kRegressions[25].sql + ";" + kRegressions[26].sql + ";" + kRegressions[27].sql +
        ";INSERT INTO activities(id, app_name, started_at, ended_at) VALUES (1, 'Docs', 1, 2), (2, "
        "'Mail', 3, 4), "
        "(3, 'Chat', 5, 6);"
        "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, people, keep, "
        "confidence, model) "
        "VALUES (1, 1, 1, 'doc', 'Budget review', 'Budgets for the boat', '[\"Bo\"]', 1, 1, 'm'), "
        "(2, 2, 3, 'mail', 'Boat invoice', 'The boat costs more', '[]', 1, 1, 'm'), "
        "(3, 3, 5, 'chat', 'Lunch', 'Bob and the bookings of the boat', '[]', 1, 1, 'm');"
        "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) VALUES "
        "(1, 'boat', 'budget', '300', 'boat|budget', 1, 1), (2, 'boat', 'invoice total', '340', "
        "'boat|invoice', 2, 1), "
        "(3, 'bob', 'booking', 'Friday', 'bob|booking', 3, 1), (3, 'lunch', 'place', 'harbour', "
        "'lunch|place', 4, 1);"
        "INSERT INTO files(id, path, name, ext, size, mtime, text_hash, indexed_at, chunk_count, "
        "status) VALUES (1, '/d/boat.pdf', 'boat.pdf', 'pdf', 1, 1, '', 1, 3, 'ok');"
        "INSERT INTO file_chunks(id, file_id, ord, text) VALUES (1, 1, 0, 'The boat budget and "
        "the boat bookings'), (2, 1, 1, 'Bonus for Bo'), (3, 1, 2, 'A harbour fee for the "
        "boat')");
    const std::vector<std::string> searches = {
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM memories_fts WHERE memories_fts "
        "MATCH '\"bo\"*' "
        "ORDER BY bm25(memories_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM memories_fts WHERE memories_fts "
        "MATCH "
        "'\"boa\"* \"bu\"*' ORDER BY bm25(memories_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM memories_fts WHERE memories_fts "
        "MATCH '\"b\"* OR \"l\"*' ORDER BY bm25(memories_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM facts_fts WHERE facts_fts MATCH "
        "'\"bo\"*' "
        "ORDER BY bm25(facts_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM facts_fts WHERE facts_fts MATCH "
        "'\"boo\"* OR "
        "\"har\"*' ORDER BY bm25(facts_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM file_chunks_fts WHERE "
        "file_chunks_fts MATCH '\"bo\"*' ORDER BY bm25(file_chunks_fts))",
        "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM file_chunks_fts WHERE "
        "file_chunks_fts MATCH '\"boa\"* \"ha\"*' ORDER BY bm25(file_chunks_fts))",
    };
    std::vector<std::string> before;
    {
        auto db = keyed();
        for (const std::string& search : searches)
            before.push_back(db.query_text(search).value().value_or(""));
    }
    ASSERT_EQ(before[0], "3,2,1") << "the fixture's ranking";
    testing::LogCapture log;
    {
        auto store = open();
        ASSERT_TRUE(store) << store.error();
        for (size_t i = 0; i < searches.size(); ++i)
            EXPECT_EQ(text(*store, searches[i]), before[i]) << searches[i];
        for (auto [table, prefix] : {std::pair{"memories_fts", "prefix='1 2 3'"},
                                     {"facts_fts", "prefix='2 3'"},
                                     {"file_chunks_fts", "prefix='2 3'"}})
            EXPECT_THAT(
                text(*store, fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}'", table)),
                ::testing::HasSubstr(prefix));
        exec(*store,
             "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) "
             "VALUES "
             "(1, 'bonus', 'amount', '50', 'bonus|amount', 5, 1); DELETE FROM memories WHERE id = "
             "2");
        EXPECT_EQ(
            text(
                *store,
                "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM facts_fts WHERE facts_fts "
                "MATCH '\"bon\"*' ORDER BY rowid)"),
            "5");
        EXPECT_EQ(
            text(*store, "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"boa\"*'"),
            "2");
        exec(*store,
             "INSERT INTO file_chunks(id, file_id, ord, text) VALUES (4, 1, 3, 'Boathouse rent'); "
             "DELETE FROM file_chunks WHERE id = 2");
        EXPECT_EQ(text(*store,
                       "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM file_chunks_fts "
                       "WHERE file_chunks_fts MATCH '\"bo\"*' ORDER BY rowid)"),
                  "1,3,4");
    }
    ASSERT_TRUE(open());
    EXPECT_THAT(log.messages(),
                ElementsAre("store: rebuilt the memory search index with its prefix indexes",
                            "store: rebuilt the fact search index with its prefix indexes",
                            "store: rebuilding the document search index with its prefix indexes",
                            "store: rebuilt the document search index with its prefix indexes"));
}

TEST_F(Migrate, MemorySchemaMarkerSendsUnpinnedUneditedMemoriesBackOnce) {
    struct Case {
        std::optional<std::string> marker;
        bool requeued;
    };
    const Case cases[] = {
        {std::nullopt, true}, {"5", true},   {"-6", true},  {"6.0", true},
        {"", true},           {" 6", true},  {"six", true}, {"9223372036854775808", true},
        {"6", false},         {"+6", false}, {"06", false}, {"7", false},
        {"12", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker.value_or("(no row)"));
        dir_ = std::make_unique<testing::TempDir>();
        auto store = reopened_with(
            "INSERT INTO activities(id, app_name, started_at, ended_at, memory_status) VALUES "
            "(1, 'a', 1, 2, 'done'), (2, 'b', 1, 2, 'done'), (3, 'c', 1, 2, 'done'), (4, 'd', 1, "
            "2, 'skipped');"
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
            "model, pinned, "
            "edited_at) VALUES (1, 1, 'k', 't', 's', 1, 1, 'm', 0, NULL), (2, 1, 'k', 't', 's', 1, "
            "1, 'm', 1, NULL),"
            "(3, 1, 'k', 't', 's', 1, 1, 'm', 0, 99);" +
            (c.marker
                 ? "UPDATE settings SET value = '" + *c.marker + "' WHERE key = 'memory_schema'"
                 : std::string("DELETE FROM settings WHERE key = 'memory_schema'")));
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(
            text(*store, "SELECT group_concat(memory_status, ' ') FROM activities ORDER BY id"),
            c.requeued ? "pending done done skipped" : "done done done skipped");
        EXPECT_EQ(text(*store, "SELECT value FROM settings WHERE key = 'memory_schema'"),
                  c.requeued ? "6" : c.marker.value());
    }
}

TEST_F(Migrate, FilesIndexedAsRawPdfBytesAreDroppedWithTheirChunks) {
    testing::LogCapture log;
    auto store = reopened_with(
        "INSERT INTO files(id, path, name, ext, size, mtime, indexed_at) VALUES "
        "(1, '/a.pdf', 'a.pdf', 'pdf', 1, 1, 1), (2, '/b.pdf', 'b.pdf', 'pdf', 1, 1, 1), "
        "(3, '/c.pdf', 'c.pdf', 'pdf', 1, 1, 1);"
        "INSERT INTO file_chunks(id, file_id, ord, text) VALUES (1, 1, 0, '%PDF-1.7 obj stream'), "
        "(2, 1, 1, 'endobj stream'), (3, 2, 0, '%PDF-1.4 obj'), (4, 3, 0, 'Quarterly report "
        "%PDF-'), "
        "(5, 3, 1, '%PDF- quoted later');"
        "INSERT INTO file_vectors(chunk_id, vec) VALUES (1, x'00'), (3, x'00'), (4, x'00')");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT group_concat(id) FROM files"), "3");
    EXPECT_EQ(text(*store, "SELECT group_concat(id) FROM file_chunks"), "4,5");
    EXPECT_EQ(text(*store, "SELECT group_concat(chunk_id) FROM file_vectors"), "4");
    EXPECT_EQ(
        text(*store,
             "SELECT count(*) FROM file_chunks_fts WHERE file_chunks_fts MATCH 'obj OR endobj'"),
        "0");
    EXPECT_THAT(log.messages(),
                ElementsAre("files: 2 PDFs indexed as raw bytes dropped; they will be read again"));
}

TEST_F(Migrate, FailedActivitiesAreRetriedAndEmptyGroupKeysFilled) {
    auto store = reopened_with(
        "INSERT INTO activities(id, app_name, window_title, url, started_at, ended_at, "
        "memory_status) VALUES "
        "(1, 'Chrome', 'Inbox', 'https://Mail.example.com/u/0/?tab=1', 1, 2, 'failed'),"
        "(2, 'Notes', '  Groceries ', NULL, 1, 2, 'skipped'),"
        "(3, 'Files', 'Empty address', '', 1, 2, 'kept_local'),"
        "(4, 'Chrome', 'Kept', 'https://kept.example.com', 1, 2, 'done');"
        "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, keep, confidence, "
        "model, group_key) "
        "VALUES (1, 1, 1, 'k', 't', 's', 1, 1, 'm', ''), (2, 2, 1, 'k', 't', 's', 1, 1, 'm', ''),"
        "(3, 3, 1, 'k', 't', 's', 1, 1, 'm', ''), (4, 4, 1, 'k', 't', 's', 1, 1, 'm', 'already "
        "set')");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT group_concat(memory_status, ' ') FROM activities ORDER BY id"),
              "pending skipped kept_local done");
    EXPECT_EQ(text(*store, "SELECT group_concat(group_key, ' / ') FROM memories ORDER BY id"),
              "https://mail.example.com/u/0 / notes|groceries / files|empty address / already set");
}

// The steps of full table scans that each statement of a run of Store::migrate took, by its
// text, read from every statement as it ends.
struct ScanSteps {
    std::map<std::string, int> by_statement;
    static int record(unsigned, void* self, void* statement, void*) {
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        if (steps > 0) static_cast<ScanSteps*>(self)->by_statement[sqlite3_sql(stmt)] += steps;
        return 0;
    }
};

// Every open runs the data fixes; on a database that needs none they read no table row, so
// an open costs the same for ten rows as for a day's worth. (Only the schema table is scanned.)
TEST_F(Migrate, DataFixesWithNothingToFixReadNoTableRows) {
    std::string rows =
        "INSERT INTO files(id, path, name, ext, size, mtime, indexed_at) VALUES (1, '/a.txt', "
        "'a.txt', "
        "'txt', 1, 1, 1);";
    for (int i = 1; i <= 200; ++i)
        rows += fmt::format(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, "
            "memory_status) VALUES "
            "({0}, 'Notes', 'Page {0}', 1, 2, '{1}');"
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
            "model, group_key) "
            "VALUES ({0}, 1, 'k', 't', 's', 1, 1, 'm', 'notes|page {0}');"
            "INSERT INTO file_chunks(file_id, ord, text) VALUES (1, {2}, 'Chapter {0}');",
            i, i % 2 ? "done" : "pending", i - 1);
    write_rows(rows);
    auto db = keyed();
    ASSERT_TRUE(db.exec(kSchema));
    ScanSteps scans;
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_PROFILE, &ScanSteps::record, &scans);
    auto migrated = Store::migrate(db);
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(migrated) << migrated.error();
    for (const auto& [statement, steps] : scans.by_statement)
        EXPECT_THAT(statement, ::testing::HasSubstr("sqlite_master")) << steps << " steps";
}

// Denies one kind of statement on one table, from its `allowed`-th try on.
struct Refusal {
    int action;
    std::string table;
    int allowed;
    int seen = 0;
    static int check(void* self, int action, const char* a1, const char* a2, const char*,
                     const char*) {
        auto* r = static_cast<Refusal*>(self);
        const char* table = action == SQLITE_ALTER_TABLE ? a2 : a1;
        if (action != r->action || !table || r->table != table) return SQLITE_OK;
        return ++r->seen > r->allowed ? SQLITE_DENY : SQLITE_OK;
    }
};

TEST_F(Migrate, StepThatFailsHalfwayLeavesItsColumnsOutAndTheNextOpenCompletesIt) {
    make_file(oldest_layout());
    {
        auto db = keyed();
        ASSERT_TRUE(db.exec(kSchema));
        // Step 14 adds owner, then stance: the second ALTER of facts fails.
        Refusal refusal{SQLITE_ALTER_TABLE, "facts", 1};
        sqlite3_set_authorizer(db.handle(), &Refusal::check, &refusal);
        auto result = Store::migrate(db);
        sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "not authorized");
        auto columns = [&](const char* table) {
            return testing::joined(testing::column_lines(db, table));
        };
        EXPECT_THAT(columns("facts"), ::testing::Not(::testing::HasSubstr("owner")));
        EXPECT_THAT(columns("sync_log"), ::testing::HasSubstr("payload"));
        EXPECT_THAT(columns("memories"), ::testing::HasSubstr("decisions"));
        EXPECT_THAT(Store::memories_fts_sql(db).value().value(),
                    ::testing::HasSubstr("memories_content"));
        EXPECT_THAT(columns("files"), ::testing::Not(::testing::HasSubstr("url")));
    }
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(testing::layout(store->db(), false), new_layout());
}

TEST_F(Migrate, DataFixThatFailsHalfwayChangesNothingAndTheNextOpenDoesIt) {
    write_rows(
        "INSERT INTO activities(id, app_name, started_at, ended_at, memory_status) VALUES (1, 'a', "
        "1, 2, 'done'),"
        "(2, 'b', 1, 2, 'done');"
        "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, keep, confidence, "
        "model) "
        "VALUES (1, 1, 1, 'k', 't', 's', 1, 1, 'm'), (2, 2, 1, 'k', 't', 's', 1, 1, 'm');"
        "UPDATE memories SET group_key = '';"
        "UPDATE settings SET value = '5' WHERE key = 'memory_schema'");
    {
        auto db = keyed();
        ASSERT_TRUE(db.exec(kSchema));
        // The re-queue: its marker cannot be written, so its update must not stay either.
        Refusal refusal{SQLITE_INSERT, "settings", 0};
        sqlite3_set_authorizer(db.handle(), &Refusal::check, &refusal);
        EXPECT_EQ(Store::migrate(db).error(), "not authorized");
        sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
        EXPECT_EQ(db.query_text("SELECT group_concat(memory_status) FROM activities").value(),
                  "done,done");
        EXPECT_EQ(db.query_text("SELECT value FROM settings WHERE key = 'memory_schema'").value(),
                  "5");

        // The group-key back-fill: the second update fails, so the first must not stay.
        ASSERT_TRUE(
            db.exec("CREATE TEMP TRIGGER full_disk BEFORE UPDATE OF group_key ON main.memories "
                    "WHEN new.id = 2 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        EXPECT_EQ(Store::migrate(db).error(), "database or disk is full");
        EXPECT_EQ(db.query_text("SELECT group_concat(quote(group_key)) FROM memories").value(),
                  "'',''");
    }
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(text(*store, "SELECT group_concat(memory_status) FROM activities"),
              "pending,pending");
    EXPECT_EQ(text(*store, "SELECT group_concat(group_key) FROM memories"), "a|,b|");
}

}  // namespace
}  // namespace kv::store
