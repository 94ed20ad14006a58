// Forgetting a term on a real encrypted database: which rows a term selects and how they are
// rewritten, the records deleted with their counts, the copies beyond the counted ones, the
// search paths that must stop finding the term at once, and the one transaction. Every case
// runs three times: forgetting that searches every table itself, forgetting by the rows that
// find_term found first (as the command does, the search on the read connection), and by the
// rows it found reading the tables in parts on the search connections side by side.
#include "store/forget.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/activity_search.h"
#include "store/knowledge_rows.h"
#include "store/memory_search.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

enum class Path { kEveryTable, kFoundFirst, kFoundInParts };

class ForgetTest : public KnowledgeStoreTest, public ::testing::WithParamInterface<Path> {
  protected:
    void alias(int64_t entity_id, const std::string& shown) {
        auto insert =
            db().prepare("INSERT INTO entity_aliases(alias, entity_id, shown) VALUES (?1, ?2, ?3)");
        EXPECT_TRUE(insert);
        insert->bind_all(store::normalize_name(shown), entity_id, shown);
        EXPECT_TRUE(insert->run());
    }
    void snapshot(int64_t activity_id, const std::string& text,
                  const std::optional<std::string>& raw) {
        auto insert = db().prepare(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash, raw_text) VALUES "
            "(?1, 1, ?2, 'h', ?3)");
        EXPECT_TRUE(insert);
        insert->bind_all(activity_id, text, raw);
        EXPECT_TRUE(insert->run());
    }
    // Binds one text into a statement that the test writes whole.
    void exec_with(const std::string& sql, const std::string& text) {
        auto statement = db().prepare(sql);
        ASSERT_TRUE(statement) << statement.error();
        statement->bind(1, text);
        ASSERT_TRUE(statement->run()) << sql;
    }

    // forget_term, by find_term's rows when the case runs found first.
    Result<store::ForgetCounts> forget_result(const std::string& term) {
        if (GetParam() == Path::kEveryTable) return store().forget_term(term);
        auto finds = find(term);
        if (!finds) return fail(finds.error());
        return store().forget_term(term, &*finds);
    }
    // find_term, helped by every search connection when the case reads in parts.
    Result<store::TermFinds> find(const std::string& term) {
        std::vector<base::Guard<store::Store>> held;
        std::vector<store::Connection*> helpers;
        if (GetParam() == Path::kFoundInParts) {
            for (const auto& searcher : store().search_readers()) {
                held.push_back(base::lock(*searcher));
                helpers.push_back(&held.back()->db());
            }
            EXPECT_FALSE(helpers.empty());
        }
        return store().find_term(term, helpers);
    }

    store::ForgetCounts forget(const std::string& term) {
        auto counts = forget_result(term);
        EXPECT_TRUE(counts) << counts.error();
        return counts.value_or(store::ForgetCounts{});
    }

    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        auto select = db().prepare(sql);
        EXPECT_TRUE(select) << select.error();
        while (select && select->step().value_or(false))
            out.push_back(select->is_null(0) ? "NULL" : select->text(0));
        return out;
    }
};

TEST_P(ForgetTest, WhichTextsATermMatchesAndHowTheyAreRewritten) {
    struct Case {
        const char* term;
        const char* text;       // held by every kind of row
        const char* rewritten;  // nullptr: the term does not match it, nothing changes
    };
    const Case cases[] = {
        {"anna", "Ask Anna first", "Ask [forgotten] first"},
        {"  ANNA\t", "Anna Berg and aNNa", "[forgotten] Berg and [forgotten]"},
        {"anna", "Joanne", nullptr},
        {"Ann", "Joanne and Annabel", nullptr},
        {"AI", "check the email", nullptr},
        {"AI", "the AI team", "the [forgotten] team"},
        {"émile", "Call ÉMILE today", "Call [forgotten] today"},
        {"anna", "İzmir trip with Anna", "İzmir trip with [forgotten]"},
        {"50%", "50 apples", nullptr},
        {"50%", "150% growth", nullptr},
        {"50%", "a 50% cut", "a [forgotten] cut"},
        {"a_b", "see axb", nullptr},
        {"a_b", "see a_b", "see [forgotten]"},
        {"x%", "x% x", nullptr},
        {"') OR 1=1 --", "plain text", nullptr},
        {"') OR 1=1 --", "it said ') OR 1=1 -- here", "it said [forgotten] here"},
        {"\"Anna\"", "say \"anna\" twice", "say [forgotten] twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} in «{}»", c.term, c.text));
        exec("DELETE FROM activities");  // with their memories, facts, tasks and snapshots
        MemoryRow m;
        m.title = c.text;
        m.people = store::string_list_to_json({c.text, "Tom"});
        m.decisions = store::string_list_to_json({c.text});
        m.group_key = std::string("mail|") + c.text;  // made of the program and the window title
        const int64_t activity = add_activity(window(c.text));
        const int64_t memory = add_memory(activity, m);
        fact(memory, "Budget", "owner", c.text);
        task(memory, c.text);
        snapshot(activity, c.text, c.text);

        const store::ForgetCounts counts = forget(c.term);
        const uint64_t hit = c.rewritten ? 1 : 0;
        store::ForgetCounts expected{0, hit, hit, hit, hit, 0, 0};
        expected.window_titles = hit;
        EXPECT_EQ(counts, expected);
        const std::string after = c.rewritten ? c.rewritten : c.text;
        EXPECT_EQ(text_of("SELECT title FROM memories"), after);
        EXPECT_EQ(
            text_of("SELECT people FROM memories"),
            store::string_list_to_json(c.rewritten ? std::vector<std::string>{"Tom"}
                                                   : std::vector<std::string>{c.text, "Tom"}));
        EXPECT_EQ(text_of("SELECT decisions FROM memories"), store::string_list_to_json({after}));
        EXPECT_EQ(text_of("SELECT group_key FROM memories"), "mail|" + after);
        EXPECT_EQ(int_of("SELECT COUNT(*) FROM facts"), 1 - static_cast<int64_t>(hit));
        EXPECT_EQ(int_of("SELECT COUNT(*) FROM tasks"), 1 - static_cast<int64_t>(hit));
        EXPECT_EQ(text_of("SELECT text || '|' || raw_text FROM snapshots"), after + "|" + after);
        EXPECT_EQ(text_of("SELECT window_title FROM activities"), after);
    }
}

TEST_P(ForgetTest, TermsTooShortChangeNothingAndRunNoStatement) {
    const int64_t memory = add_activity_memory({}, titled("a x% b"));
    task(memory, "a x% b");
    const std::string before = dump();
    exec("ALTER TABLE memories RENAME TO memories_away");  // any statement would fail from here on
    for (const char* term : {"", "   ", "a", " é ", "x%", "%%", "%a%"}) {
        auto counts = forget_result(term);
        ASSERT_TRUE(counts) << term << ": " << counts.error();
        EXPECT_EQ(*counts, store::ForgetCounts{}) << term;
    }
    EXPECT_FALSE(forget_result("ab"));  // a real term does reach the database
    exec("ALTER TABLE memories_away RENAME TO memories");
    EXPECT_EQ(dump(), before);
}

TEST_P(ForgetTest, EntitiesAliasesAndProfiles) {
    const int64_t memory = add_activity_memory({}, titled("Weekly sync"));
    const int64_t anna = entity("person", "Anna Berg");
    const int64_t tom = entity("person", "Tom");
    const int64_t joanne = entity("person", "Joanne");
    link(memory, anna);
    link(memory, tom);
    alias(anna, "Annie");      // goes with its entity
    alias(tom, "Anna's Tom");  // names the term itself
    alias(tom, "Tommy");
    exec_with(fmt::format("UPDATE entities SET profile = ?1, profile_at = 9 WHERE id = {}", tom),
              "Works with Anna on the budget");
    exec_with(fmt::format("UPDATE entities SET profile = ?1, profile_at = 9 WHERE id = {}", joanne),
              "Joanne leads sales");

    const store::ForgetCounts counts = forget("ANNA");
    EXPECT_EQ(counts.entities, 1u);
    EXPECT_EQ(counts.aliases,
              1u);  // «Anna's Tom»; «Annie» went with its entity, not holding the name
    EXPECT_EQ(counts.profiles, 1u);
    EXPECT_THAT(column("SELECT name FROM entities ORDER BY id"), ElementsAre("Tom", "Joanne"));
    EXPECT_THAT(column("SELECT shown FROM entity_aliases ORDER BY shown"), ElementsAre("Tommy"));
    EXPECT_THAT(column("SELECT entity_id FROM memory_entities"), ElementsAre(std::to_string(tom)));
    EXPECT_THAT(
        column("SELECT ifnull(profile, 'NULL') || ' ' || profile_at FROM entities ORDER BY id"),
        ElementsAre("NULL 0", "Joanne leads sales 9"));
}

TEST_P(ForgetTest, RecordsBeyondTheCountedOnesAreCleanedToo) {
    MemoryRow m = titled("Quarterly plan");
    m.projects = R"(["Anna rollout","Atlas"])";
    m.dates = R"(["Anna's birthday, 12 March"])";
    m.numbers = R"(["3 seats for ANNA"])";
    const int64_t activity =
        add_activity({"Firefox", "Anna — Profile", "https://anna.example.com/profile?id=1"});
    const int64_t memory = add_memory(activity, m);
    exec("INSERT INTO memory_vectors(memory_id, model, vec) VALUES (" + std::to_string(memory) +
         ", 'e', x'0000803f')");
    exec_with(
        "INSERT INTO recaps(day, text, generated_at, sources) VALUES ('2026-03-09', ?1, 1, '[]')",
        "Met Anna.");
    exec_with(
        "INSERT INTO recaps(day, text, generated_at, sources) VALUES ('2026-03-10', 'A quiet "
        "day.', 1, ?1)",
        R"([{"title":"Call with Anna"}])");
    exec(
        "INSERT INTO recaps(day, text, generated_at, sources) VALUES ('2026-03-11', 'Budget day.', "
        "1, '[]')");
    exec(
        "INSERT INTO files(path, name, ext, size, mtime, indexed_at) VALUES ('/d/a.txt', 'a.txt', "
        "'txt', 1, 1, 1)");
    exec_with("INSERT INTO file_chunks(file_id, ord, text) VALUES (1, 0, ?1)",
              "Anna, Anna and anna.");
    exec("INSERT INTO file_chunks(file_id, ord, text) VALUES (1, 1, 'Nothing here.')");
    exec("INSERT INTO file_vectors(chunk_id, vec) VALUES (1, x'00'), (2, x'00')");
    exec_with(
        "INSERT INTO signals(day, kind, title, reason, created_at) VALUES ('2026-03-10', 'person', "
        "?1, '', 1)",
        "Follow up with Anna");
    exec_with(
        "INSERT INTO signals(day, kind, title, reason, created_at) VALUES ('2026-03-10', 'task', "
        "'Send it', ?1, 1)",
        "Anna asked twice");
    exec(
        "INSERT INTO signals(day, kind, title, reason, created_at) VALUES ('2026-03-10', 'task', "
        "'Pay rent', '', 1)");
    exec_with("INSERT INTO board_notes(node_key, text, created_at) VALUES ('m:1', ?1, 1)",
              "Ask Anna");
    exec_with(
        "INSERT INTO board_links(from_key, to_key, label, created_at) VALUES ('m:1', 'e:2', ?1, 1)",
        "anna's");
    exec_with("INSERT INTO conversations(id, title, created_at, updated_at) VALUES (1, ?1, 1, 1)",
              "What did Anna say?");
    exec_with(
        "INSERT INTO messages(conversation_id, role, content, sources, created_at) VALUES (1, "
        "'user', ?1, '[]', 1)",
        "What did Anna say?");
    exec_with(
        "INSERT INTO messages(conversation_id, role, content, sources, created_at) VALUES (1, "
        "'assistant', "
        "'She agreed [1].', ?1, 2)",
        R"([{"kind":"memory","title":"Call with \"Anna\"","people":["Anna Berg"],"id":7}])");
    exec_with(
        "INSERT INTO meetings(activity_id, title, started_at, notes) VALUES (1, ?1, 1, 'Anna: "
        "yes')",
        "Sync with Anna");

    const store::ForgetCounts counts = forget("anna");
    // Every row that held the name is counted, by its kind.
    store::ForgetCounts expected{0, 1, 0, 0, 0, 2, 1};
    expected.window_titles = 1;
    expected.signals = 2;
    expected.board_notes = 1;
    expected.board_links = 1;
    expected.conversations = 1;
    expected.messages = 2;
    expected.meetings = 1;
    EXPECT_EQ(counts, expected);

    EXPECT_EQ(text_of("SELECT projects || dates || numbers FROM memories"),
              R"(["Atlas"]["[forgotten]'s birthday, 12 March"]["3 seats for [forgotten]"])");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM memory_vectors"), 0);
    EXPECT_EQ(text_of("SELECT window_title || ' ' || url FROM activities"),
              "[forgotten] — Profile https://[forgotten].example.com/profile?id=1");
    EXPECT_THAT(column("SELECT day FROM recaps"), ElementsAre("2026-03-11"));
    EXPECT_THAT(column("SELECT text FROM file_chunks ORDER BY id"),
                ElementsAre("[forgotten], [forgotten] and [forgotten].", "Nothing here."));
    EXPECT_THAT(column("SELECT chunk_id FROM file_vectors"), ElementsAre("2"));
    EXPECT_THAT(column("SELECT title FROM signals"), ElementsAre("Pay rent"));
    EXPECT_EQ(text_of("SELECT text FROM board_notes"), "Ask [forgotten]");
    EXPECT_EQ(text_of("SELECT label FROM board_links"), "[forgotten]'s");
    EXPECT_EQ(text_of("SELECT title FROM conversations"), "What did [forgotten] say?");
    EXPECT_THAT(
        column("SELECT content || ' ' || sources FROM messages ORDER BY id"),
        ElementsAre(
            "What did [forgotten] say? []",
            R"(She agreed [1]. [{"kind":"memory","title":"Call with \"[forgotten]\"","people":["[forgotten] Berg"],"id":7}])"));
    EXPECT_EQ(text_of("SELECT title || ' / ' || notes FROM meetings"),
              "Sync with [forgotten] / [forgotten]: yes");
}

// Meetings with their attendees, voices and transcripts, the programs of activities, and what
// waits in the outbox to go to the organisation. The organisation's own memory stays.
TEST_P(ForgetTest, MeetingsProgramsAndTheOutboxForgetTheTermToo) {
    const int64_t tool = add_activity({"Anna Notes", "Draft", std::nullopt});
    exec("UPDATE activities SET app_path = '/opt/anna-notes/bin/notes' WHERE id = " +
         std::to_string(tool));
    const int64_t call = add_activity({"Meeting", "Weekly", std::nullopt});
    const int64_t quiet = add_activity({"Meeting", "Budget", std::nullopt});
    const std::string meeting =
        "INSERT INTO meetings(activity_id, title, started_at, status, attendees, speakers) ";
    exec_with(meeting + "VALUES (" + std::to_string(call) + ", 'Weekly', 1, 'done', ?1, " +
                  R"('[{"label":"Others","name":"Anna"},{"label":"You","name":"Me"}]'))",
              R"(["Anna Berg","Tom"])");
    exec(meeting + "VALUES (" + std::to_string(quiet) +
         R"(, 'Budget', 2, 'done', '["Tom"]', '[]'))");
    snapshot(call, "[00:01] Anna: hello\n[00:03] Me: hi anna", std::nullopt);
    const std::string outbox =
        "INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, reason, enqueued_at) "
        "VALUES ";
    exec_with(outbox + "('memory', 1, 'upsert', 'h1', 0, ?1, 'work', 0)",
              R"({"kind":"memory","itemId":1,"title":"Call with Anna","people":["Anna Berg"]})");
    exec(
        outbox +
        R"(('memory', 2, 'upsert', 'h2', 0, '{"kind":"memory","itemId":2,"title":"Budget"}', 'work', 0))");
    exec_with(outbox + "('task', 3, 'delete', 'h3', 0, ?1, '', 0)",
              R"({"kind":"task","itemId":3,"note":"anna"})");
    exec(
        "INSERT INTO org_memory(id, org_id, kind, title, visibility, created_at, updated_at, "
        "fetched_at) "
        "VALUES ('o1', 'org', 'memory', 'Anna joined the team', 'team', 1, 1, 1)");

    const store::ForgetCounts counts = forget("Anna");
    EXPECT_EQ(counts.meetings, 1u);
    EXPECT_EQ(counts.snapshots, 1u);
    EXPECT_EQ(counts.window_titles, 1u);
    EXPECT_EQ(counts.outbox, 2u);

    EXPECT_THAT(
        column("SELECT attendees || ' ' || speakers FROM meetings ORDER BY id"),
        ElementsAre(
            R"(["Tom"] [{"label":"Others","name":"[forgotten]"},{"label":"You","name":"Me"}])",
            R"(["Tom"] [])"));
    EXPECT_EQ(text_of("SELECT text FROM snapshots"),
              "[00:01] [forgotten]: hello\n[00:03] Me: hi [forgotten]");
    EXPECT_EQ(text_of("SELECT app_name || ' ' || app_path FROM activities WHERE id = " +
                      std::to_string(tool)),
              "[forgotten] Notes /opt/[forgotten]-notes/bin/notes");
    // The send that named the term is gone before any cycle sends it; the take-back stays.
    EXPECT_THAT(column("SELECT kind || ' ' || item_id || ' ' || op || ' ' || body FROM sync_outbox "
                       "ORDER BY item_id"),
                ElementsAre(R"(memory 2 upsert {"kind":"memory","itemId":2,"title":"Budget"})",
                            R"(task 3 delete {"kind":"task","itemId":3,"note":"[forgotten]"})"));
    EXPECT_EQ(text_of("SELECT title FROM org_memory"), "Anna joined the team");
    // Nothing is left to match a second time.
    EXPECT_EQ(forget("Anna"), store::ForgetCounts{});
}

TEST_P(ForgetTest, ARowMatchedByOneListIsWrittenBackWhole) {
    MemoryRow m = titled("Title stays", "Summary stays");
    m.projects = R"(["Anna rollout"])";
    m.people = "not a list";  // rewritten as an empty list
    const int64_t memory = add_activity_memory({}, m);
    add_activity_memory({}, titled("Other"));
    snapshot(activity_of(memory), "Anna wrote", std::nullopt);

    EXPECT_EQ(forget("anna").memories, 1u);
    EXPECT_EQ(text_of("SELECT title || '|' || summary || '|' || people || '|' || projects FROM "
                      "memories WHERE id = " +
                      std::to_string(memory)),
              "Title stays|Summary stays|[]|[]");
    EXPECT_EQ(text_of("SELECT text || '|' || ifnull(raw_text, 'NULL') FROM snapshots"),
              "[forgotten] wrote|NULL");
}

TEST_P(ForgetTest, SearchesStopFindingTheTermAtOnce) {
    const int64_t memory =
        add_memory(add_activity({"Firefox", "Profile", "https://anna.example.com/me"}),
                   titled("Call with Anna"));
    const int64_t other = add_activity_memory({}, titled("Budget"));
    const std::vector<float> vector = {1.0f, 0.0f};
    ASSERT_TRUE(store().put_memory_vector(memory, "e", vector));
    ASSERT_TRUE(store().put_memory_vector(other, "e", std::vector<float>{0.0f, 1.0f}));
    auto before = store().semantic_memories(vector, false, 5);  // loads the index
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 2u);
    auto hits = store().search_activities("anna", 5);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);

    forget("Anna");
    auto after = store().semantic_memories(vector, false, 5);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().first, other);
    EXPECT_FALSE(store().memory_index().has_value() && store().memory_index()->ids.size() == 2);
    hits = store().search_activities("anna", 5);
    ASSERT_TRUE(hits);
    EXPECT_THAT(*hits, IsEmpty());
    auto found = store().search_memories("anna", std::nullopt, false, 5, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_THAT(*found, IsEmpty());
}

TEST_P(ForgetTest, AFailureRollsEverythingBack) {
    const int64_t memory = add_activity_memory({}, titled("Call with Anna"));
    task(memory, "Ask Anna");
    fact(memory, "Anna", "role", "lead");
    link(memory, entity("person", "Anna"));
    exec("INSERT INTO memory_vectors(memory_id, model, vec) VALUES (" + std::to_string(memory) +
         ", 'e', x'0000803f')");
    exec("INSERT INTO meetings(activity_id, title, started_at) VALUES (1, 'Sync with Anna', 1)");
    const std::string before = dump();

    // The last rewrite fails: everything before it must be undone.
    exec(
        "CREATE TRIGGER refuse AFTER UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'meetings are "
        "read-only'); END");
    auto counts = forget_result("anna");
    ASSERT_FALSE(counts);
    EXPECT_THAT(counts.error(), ::testing::HasSubstr("meetings are read-only"));
    EXPECT_EQ(dump(), before);
    exec("DROP TRIGGER refuse");

    // A NULL where a list must be: the listing fails, nothing changes.
    exec("PRAGMA writable_schema = ON");
    exec(
        "UPDATE sqlite_master SET sql = replace(sql, 'people TEXT NOT NULL', 'people TEXT') WHERE "
        "name = 'memories'");
    exec(fmt::format("PRAGMA schema_version = {}", int_of("PRAGMA schema_version") + 1));
    exec("PRAGMA writable_schema = OFF");
    exec("UPDATE memories SET people = NULL");
    const std::string with_null = dump();
    counts = forget_result("anna");
    ASSERT_FALSE(counts);
    EXPECT_THAT(counts.error(), ::testing::HasSubstr("Invalid column type Null at index: 3"));
    EXPECT_EQ(dump(), with_null);
    EXPECT_TRUE(db().query_int64("SELECT 1"));  // no transaction left open
    EXPECT_TRUE(db().exec("BEGIN IMMEDIATE; COMMIT"));
}

// The command finds the rows on the read connection while notes and captures go on being
// written: forgetting by those finds together with the rows the writer wrote meanwhile (a
// watch of its connection) changes what reading every table anew would change. Rows added,
// rows changed to mention the term, a board note (listed by its text key) and a queued send
// (a table without rowids, never seen by the watch) all go; nothing is left to match after.
TEST_P(ForgetTest, RowsWrittenAfterTheRowsWereFoundAreForgottenWithThem) {
    const int64_t found = add_activity_memory({}, titled("Call with Anna"));
    const int64_t budget = add_activity_memory({}, titled("Budget"));
    auto finds = find("Anna");
    ASSERT_TRUE(finds) << finds.error();
    const uint64_t watch = db().watch_rows(store::forget_tables());

    add_activity_memory({}, titled("Lunch with Anna"));
    exec("UPDATE memories SET summary = 'Anna approved it' WHERE id = " + std::to_string(budget));
    snapshot(add_activity({"Mail", "Inbox", std::nullopt}), "Anna wrote", std::nullopt);
    exec("INSERT INTO board_notes(node_key, text, created_at) VALUES ('n1', 'ask Anna', 1)");
    exec(
        "INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, reason, enqueued_at) "
        R"(VALUES ('memory', 9, 'upsert', 'h', 0, '{"title":"Anna"}', '', 0))");
    exec("DELETE FROM memories WHERE id = " + std::to_string(found));

    const std::optional<store::WrittenRows> written = db().end_watch(watch);
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->contains("memories_fts")) << "only the tables asked for are noted";
    store::add_written_rows(*finds, *written);
    auto counts = store().forget_term("Anna", &*finds);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->memories, 2u);
    EXPECT_EQ(counts->snapshots, 1u);
    EXPECT_EQ(counts->board_notes, 1u);
    EXPECT_EQ(counts->outbox, 1u);
    EXPECT_EQ(store().forget_term("Anna").value_or(store::ForgetCounts{1}), store::ForgetCounts{});

    // A watch that saw more rows than it keeps gives none: the caller reads every table again.
    const uint64_t flood = db().watch_rows({"tasks"});
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO tasks(memory_id, text, normalized, created_at) SELECT {}, 'x', 'x', 0 FROM n",
        store::Connection::kWatchedRowsMax + 1, budget));
    EXPECT_FALSE(db().end_watch(flood));
    EXPECT_FALSE(db().end_watch(flood)) << "a watch ends once";
}

// Read in parts by key range, no row falls between two parts or past the last: every key of
// a short run (each part's first and last among them), then keys at both ends of the 64-bit
// range and between.
TEST_P(ForgetTest, RowsAtEveryKeyAreFound) {
    const auto add = [&](int64_t id, const std::string& title) {
        exec(
            fmt::format("INSERT INTO activities(id, app_name, window_title, started_at, "
                        "ended_at) VALUES ({}, 'Mail', '{}', 1, 1)",
                        id, title));
    };
    for (int64_t id = 1; id <= 40; ++id) add(id, fmt::format("Anna at {}", id));
    EXPECT_EQ(forget("Anna").window_titles, 40u);
    for (const int64_t id :
         {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{41},
          std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max()})
        add(id, "Bert");
    add(42, "Budget");
    EXPECT_EQ(forget("Bert").window_titles, 6u);
    EXPECT_EQ(int_of("SELECT count(*) FROM activities WHERE window_title LIKE '%Anna%' OR "
                     "window_title LIKE '%Bert%'"),
              0);
}

TEST_P(ForgetTest, CountsAsJson) {
    EXPECT_EQ(
        json::to_text(store::ForgetCounts{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}),
        R"({"entities":1,"memories":2,"facts":3,"tasks":4,"snapshots":5,"recaps":6,"files":7,)"
        R"("aliases":8,"profiles":9,"windowTitles":10,"signals":11,"boardNotes":12,"boardLinks":13,)"
        R"("conversations":14,"messages":15,"meetings":16,"outbox":17,"answerFiles":18,)"
        R"("scanCopies":19,"pictures":20,"keptCopies":21,"backupsBefore":22})");
}

std::string path_name(const ::testing::TestParamInfo<Path>& path) {
    switch (path.param) {
        case Path::kEveryTable:
            return "EveryTable";
        case Path::kFoundFirst:
            return "FoundFirst";
        case Path::kFoundInParts:
            return "FoundInParts";
    }
    return "";
}
INSTANTIATE_TEST_SUITE_P(Paths, ForgetTest,
                         ::testing::Values(Path::kEveryTable, Path::kFoundFirst,
                                           Path::kFoundInParts),
                         path_name);

}  // namespace
}  // namespace kv::testing
