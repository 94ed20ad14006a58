// The activity commands through the dispatcher, over a real encrypted database: the listing,
// the detail, deleting one, searching, typed notes and deleting everything.
#include "commands/activity_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/command_caller.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandCaller;

json answer_json(const std::string& answer) {
    EXPECT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
    return answer.size() > 4 ? json::parse(answer.substr(4)) : json();
}

class ActivityCommands : public ::testing::Test {
  protected:
    CommandCaller program;
    state::AppState& state = program.manage_state();

    void exec(const std::string& sql) {
        auto done = base::lock(state.store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    int64_t number(const std::string& sql) {
        auto value = base::lock(state.store)->db().query_int64(sql);
        return value && *value ? **value : -1;
    }
    int64_t activity(const std::string& title, int64_t at, const std::string& text = "") {
        auto store = base::lock(state.store);
        auto id = store->insert_activity("Editor", std::nullopt, title, std::nullopt, at, "work");
        EXPECT_TRUE(id) << id.error();
        if (!text.empty()) {
            EXPECT_TRUE(store->add_snapshot(*id, text, at + 1));
        }
        return *id;
    }
    // Many activities at once, in one transaction, `text` in each one's snapshot.
    void many(int n, const std::string& text) {
        std::string sql = "BEGIN;";
        for (int i = 0; i < n; ++i) {
            const std::string at = std::to_string(10'000 + i);
            sql +=
                "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
                "VALUES ('Editor', 'item " +
                std::to_string(i) + "', " + at + ", " + at +
                ", 'work');"
                "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES "
                "(last_insert_rowid(), " +
                at + ", '" + text + " " + std::to_string(i) + "', 'h');";
        }
        exec(sql + "COMMIT;");
    }
};

TEST_F(ActivityCommands, ListingsAreNewestFirstWithinTheirLimits) {
    many(600, "entry");
    const std::pair<json, size_t> cases[] = {{json::object(), 100},
                                             {{{"limit", 10'000}}, 500},
                                             {{{"limit", 3}}, 3},
                                             {{{"before", 10'005}}, 5}};
    for (const auto& [args, count] : cases) {
        const json listed = answer_json(program.call("list_activities", args));
        EXPECT_EQ(listed.size(), count) << args.dump();
    }
    const json newest = answer_json(program.call("list_activities", {{"limit", 2}}));
    EXPECT_EQ(newest[0]["windowTitle"], "item 599");
    EXPECT_EQ(newest[1]["windowTitle"], "item 598");
    EXPECT_EQ(answer_json(program.call("list_activities", {{"before", 10'002}}))[0]["windowTitle"],
              "item 1");
}

TEST_F(ActivityCommands, AnActivityWithItsSnapshotsOrTheNoRowError) {
    const int64_t id = activity("Plan", 1'000, "first text");
    ASSERT_TRUE(base::lock(state.store)->add_snapshot(id, "second text", 5'000));
    const json detail = answer_json(program.call("get_activity", {{"id", id}}));
    EXPECT_EQ(detail["activity"]["windowTitle"], "Plan");
    ASSERT_EQ(detail["snapshots"].size(), 2u);
    EXPECT_EQ(detail["snapshots"][0]["text"], "first text");
    EXPECT_EQ(detail["snapshots"][1]["text"], "second text");
    EXPECT_EQ(program.call("get_activity", {{"id", id + 100}}), "error: Query returned no rows");
}

TEST_F(ActivityCommands, DeletingTakesItsMemoryAndPictureAndTellsTheWindows) {
    const int64_t id = activity("Plan", 1'000, "text");
    exec(
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
        "organizations, dates, numbers, "
        "projects, decisions, keep, confidence, dropped, model, group_key) VALUES (" +
        std::to_string(id) +
        ", 1, 'note', 'T', 'S', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', 'g')");
    const fs::path picture = program.data_dir() / "shots" / "1-1.jpg";
    fs::create_directories(picture.parent_path());
    std::ofstream(picture) << "jpeg";
    exec("UPDATE snapshots SET image = '" + picture.string() + "'");

    EXPECT_EQ(program.call("delete_activity", {{"id", id}}), "ok: true");
    EXPECT_EQ(number("SELECT COUNT(*) FROM memories"), 0);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_EQ(program.call("delete_activity", {{"id", id}}), "ok: false");
    EXPECT_EQ(program.emitted("activity-changed").size(), 2u)
        << "an unknown id still tells the windows";
    EXPECT_EQ(program.emitted("memories-changed").size(), 2u);
}

TEST_F(ActivityCommands, DeletingRemovesOnlyPicturesOfTheShotsFolder) {
    testing::TempDir outside;
    const fs::path shots = program.data_dir() / "shots";
    fs::create_directories(shots);
    fs::create_directories(outside / "deep");
    fs::create_directory_symlink(outside / "deep", shots / "linked");
    struct Case {
        const char* name;
        fs::path named;  // the path the row holds
        fs::path file;   // the file it reaches
    };
    const Case cases[] = {
        {"another folder", outside / "elsewhere.jpg", outside / "elsewhere.jpg"},
        {"up out of shots", shots / ".." / "beside.jpg", program.data_dir() / "beside.jpg"},
        {"through a linked folder", shots / "linked" / "inner.jpg", outside / "deep" / "inner.jpg"},
        {"up through a link", shots / "linked" / ".." / "escape.jpg", outside / "escape.jpg"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file) << "not a picture of ours";
        const int64_t id = activity(c.name, 1'000, "text");
        exec("UPDATE snapshots SET image = '" + c.named.string() +
             "' WHERE activity_id = " + std::to_string(id));
        EXPECT_EQ(program.call("delete_activity", {{"id", id}}), "ok: true") << c.name;
        EXPECT_TRUE(fs::exists(c.file)) << c.name;
        EXPECT_EQ(number("SELECT COUNT(*) FROM activities WHERE id = " + std::to_string(id)), 0)
            << c.name;
    }
}

TEST_F(ActivityCommands, SearchFindsPlainWordsWithinItsLimit) {
    many(250, "common");
    activity("Alpha notes", 50'000, "the alpha launch");
    activity("Omega notes", 50'001, "the omega review");

    EXPECT_EQ(answer_json(program.call("search", {{"query", "common"}, {"limit", 1'000}})).size(),
              200u);
    EXPECT_EQ(answer_json(program.call("search", {{"query", "common"}})).size(), 50u);
    // Two words never together: either one is enough.
    const json either = answer_json(program.call("search", {{"query", "alpha omega"}}));
    EXPECT_EQ(either.size(), 2u);
    EXPECT_TRUE(answer_json(program.call("search", {{"query", "zebra"}})).empty());
    // The snippet marks its words with U+0001 and U+0002, escaped in the answer.
    const std::string marked = program.call("search", {{"query", "launch"}});
    EXPECT_NE(marked.find("\\u0001launch\\u0002"), std::string::npos) << marked;
    // A hit found only through a longer word is marked too.
    const std::string begun = program.call("search", {{"query", "laun"}});
    EXPECT_NE(begun.find("\\u0001launch\\u0002"), std::string::npos) << begun;

    const std::pair<const char*, size_t> odd[] = {{"\"alpha", 1},
                                                  {"alpha\" OR \"omega", 2},
                                                  {"NEAR(alpha omega)", 2},
                                                  {"*", 0},
                                                  {"title:alpha", 1},
                                                  {"alpha*", 1},
                                                  {"-", 0},
                                                  {"AND", 0}};
    for (auto [query, hits] : odd) {
        const std::string answer = program.call("search", {{"query", query}});
        ASSERT_EQ(answer.rfind("ok: ", 0), 0u) << query << ": " << answer;
        EXPECT_EQ(json::parse(answer.substr(4)).size(), hits) << query;
    }
}

TEST_F(ActivityCommands, NotesNeedText) {
    for (const char* blank : {"", "   ", " \n\t\n "})
        EXPECT_EQ(program.call("add_note", {{"text", blank}}), "error: Write something first")
            << blank;
    EXPECT_FALSE(state.engine_wake->load());
    const std::string added =
        program.call("add_note", {{"text", "  Call Ada\nabout the launch  "}});
    ASSERT_EQ(added.rfind("ok: ", 0), 0u) << added;
    EXPECT_TRUE(state.engine_wake->load());
    EXPECT_EQ(program.emitted("activity-changed").size(), 1u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities WHERE app_name = 'Note' AND window_title = "
                     "'Call Ada'"),
              1);
}

class WipeAll : public ActivityCommands {
  protected:
    const std::vector<std::string> wiped = {
        "activities",     "snapshots",       "memories",    "entities",   "memory_entities",
        "meetings",       "conversations",   "messages",    "recaps",     "signals",
        "alignment_days", "board_positions", "board_links", "board_notes"};
    fs::path picture = program.data_dir() / "shots" / "1-1.jpg";
    fs::path audio = program.data_dir() / "recordings" / "1000";

    void SetUp() override {
        const int64_t id = activity("Plan", 1'000, "text");
        const std::string a = std::to_string(id);
        exec(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, "
            "numbers, projects, decisions, keep, confidence, dropped, model, group_key) VALUES (" +
            a +
            ", 1, 'note', 'T', 'S', '[]', '[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', 'g');"
            "INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('person', "
            "'Ada', 'ada', 1, 1);"
            "INSERT INTO memory_entities(memory_id, entity_id) SELECT MAX(m.id), MAX(e.id) FROM "
            "memories m, entities e;"
            "INSERT INTO meetings(activity_id, title, started_at, audio_dir) VALUES (" +
            a + ", 'Sync', 1, '" + audio.string() +
            "');"
            "INSERT INTO conversations(title, created_at, updated_at) VALUES ('Q', 1, 1);"
            "INSERT INTO messages(conversation_id, role, content, created_at) SELECT MAX(id), "
            "'user', 'q', 1 FROM conversations;"
            "INSERT INTO recaps(day, text, generated_at) VALUES ('2026-01-01', 'r', 1);"
            "INSERT INTO signals(day, kind, title, created_at) VALUES ('2026-01-01', 'task', 's', "
            "1);"
            "INSERT INTO alignment_days(day, score, memories, near) VALUES ('2026-01-01', 0.5, 1, "
            "1);"
            "INSERT INTO board_positions(node_key, x, y) VALUES ('m:1', 1, 2);"
            "INSERT INTO board_links(from_key, to_key, created_at) VALUES ('m:1', 'e:1', 1);"
            "INSERT INTO board_notes(node_key, text, created_at) VALUES ('n:1', 'note', 1);"
            "INSERT INTO sync_outbox(kind, item_id, op, hash, next_at, body, enqueued_at) VALUES "
            "('memory', 1, 'upsert', 'h', 1, '{}', 1), ('memory', 2, 'delete', 'h', 1, '{}', 1);"
            "INSERT INTO org_memory(id, org_id, kind, title, visibility, created_at, updated_at, "
            "fetched_at) VALUES "
            "('o1', 'org', 'note', 'Org note', 'org', 1, 1, 1);"
            "INSERT INTO settings(key, value) VALUES ('kept_row', 'x');");
        fs::create_directories(picture.parent_path());
        std::ofstream(picture) << "jpeg";
        fs::create_directories(audio);
        std::ofstream(audio / "mic.wav") << "wav";
        for (const std::string& table : wiped)
            ASSERT_GT(number("SELECT COUNT(*) FROM " + table), 0) << table;
    }
};

TEST_F(WipeAll, EverythingCapturedGoesAndTheRestStays) {
    EXPECT_EQ(program.call("wipe_all"), "ok: null");
    for (const std::string& table : wiped)
        EXPECT_EQ(number("SELECT COUNT(*) FROM " + table), 0) << table;
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE op = 'upsert'"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE op = 'delete'"), 1)
        << "a take-back still goes out";
    EXPECT_EQ(number("SELECT COUNT(*) FROM org_memory"), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM settings WHERE key = 'kept_row'"), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots_fts WHERE snapshots_fts MATCH 'text'"), 0);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_EQ(program.emitted("memories-changed").size(), 1u);
    EXPECT_EQ(program.emitted("activity-changed").size(), 1u);
    // Again on an empty store: it succeeds and tells the windows again.
    EXPECT_EQ(program.call("wipe_all"), "ok: null");
    EXPECT_EQ(program.emitted("activity-changed").size(), 2u);
}

// What the program made from the deleted data outside the database goes with it; the log, the
// database and what the user keeps elsewhere stay.
TEST_F(WipeAll, AnswerFilesScanCopiesAndDatabasesKeptByRestoresGoToo) {
    const fs::path data = program.data_dir();
    const std::vector<fs::path> made = {
        data / "asks" / "1700000000000.txt", data / "scans" / "receipt.pdf",
        data / "scans" / "receipt (2).pdf", data / "db.before-restore-1700000000000",
        data / "db.before-restore-1700000000000-wal"};
    const std::vector<fs::path> kept = {data / "kovalune.log", data / "db.before-restore-notes",
                                        data / "connectors" / "README.txt"};
    for (const fs::path& file : made) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "Q: What did Zorbalina sign?";
    }
    for (const fs::path& file : kept) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "kept";
    }
    EXPECT_EQ(program.call("wipe_all"), "ok: null");
    for (const fs::path& file : made) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(data / "memory.db"));
    EXPECT_TRUE(fs::is_directory(data / "asks"));
}

TEST_F(WipeAll, AClearingThatCannotFinishAfterTheDeletionsStillAnswersSuccess) {
    exec("INSERT INTO settings(key, value) VALUES ('row_a', 'a'), ('row_b', 'b')");
    // A read left open on the connection: the deletions commit, the log cannot be emptied,
    // and the clearing stays owed on the clean-up lane.
    auto reading = base::lock(state.store)->db().prepare("SELECT key FROM settings");
    ASSERT_TRUE(reading) << reading.error();
    auto first = reading->step();
    ASSERT_TRUE(first && *first);
    testing::LogCapture log(base::log::Level::Warn);
    EXPECT_EQ(program.call("wipe_all"), "ok: null");
    for (const std::string& table : wiped)
        EXPECT_EQ(number("SELECT COUNT(*) FROM " + table), 0) << table;
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_TRUE(log.matching("wipe: ").empty());
    EXPECT_EQ(program.emitted("memories-changed").size(), 1u);
    EXPECT_EQ(program.emitted("activity-changed").size(), 1u);
}

TEST_F(WipeAll, AFailureMidWayLeavesEverythingAsItWas) {
    std::map<std::string, int64_t> before;
    for (const std::string& table : wiped) before[table] = number("SELECT COUNT(*) FROM " + table);
    // The recaps go after the activities, memories and conversations.
    exec(
        "CREATE TEMP TRIGGER refuse_recaps BEFORE DELETE ON recaps BEGIN SELECT RAISE(ABORT, 'disk "
        "on fire'); END");
    EXPECT_EQ(program.call("wipe_all"), "error: disk on fire");
    for (const std::string& table : wiped)
        EXPECT_EQ(number("SELECT COUNT(*) FROM " + table), before[table]) << table;
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 2);
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_TRUE(fs::exists(audio / "mic.wav"));
    EXPECT_TRUE(program.emitted("memories-changed").empty());
    EXPECT_TRUE(program.emitted("activity-changed").empty());
}

}  // namespace
}  // namespace kv::commands
