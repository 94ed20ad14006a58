// The engine's connector step over a real encrypted store and real scripts in the connectors
// folder: when connectors are due, what is stored, the run records and their listing.
#include "engine/connector_job.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/connector_commands.h"
#include "commands/engine_commands.h"
#include "engine/connector_queue.h"
#include "engine/engine_state.h"
#include "store/connector_runs.h"
#include "support/log_capture.h"
#include "support/page_reader.h"
#include "support/script_file.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kNow = 1'714'521'600'000;
constexpr int64_t kMinute = 60'000;

class ConnectorStep : public ::testing::Test {
  protected:
    ConnectorStep() {
        base::lock(connectors_to_run())->clear();
        fs::create_directories(dir());
    }
    ~ConnectorStep() override { base::lock(connectors_to_run())->clear(); }

    state::AppState& state() { return engine_.state(); }
    fs::path dir() { return connectors::connectors_dir(state().db_path); }

    // A script connector printing the given lines; `extra` adds keys to its file.
    void connector(const std::string& id, const std::string& lines, const std::string& extra = "") {
        const fs::path script =
            testing::write_script(dir() / ("_" + id + ".sh"), "cat <<'END'\n" + lines + "\nEND\n");
        std::ofstream(dir() / (id + ".json"))
            << fmt::format(R"({{"name": "Src {}", "kind": "script", "command": "{}"{}}})", id,
                           script.string(), extra);
    }
    // One step at `now_ms`, the gate's clock `seconds` after the first step.
    bool step(int64_t now_ms, int seconds = 0) {
        return run_due_connectors(state(), engine_.keyring,
                                  {now_ms, start_ + std::chrono::seconds(seconds)}, {},
                                  last_check_);
    }
    store::ConnectorRun run_of(const std::string& id) {
        auto run = base::lock(state().store)->connector_run(id);
        EXPECT_TRUE(run) << run.error();
        return run ? *run : store::ConnectorRun{};
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto select = store->db().prepare("SELECT path FROM files ORDER BY path");
        while (select && select->step().value_or(false)) out.push_back(select->text(0));
        return out;
    }
    int64_t activities() {
        auto n = base::lock(state().store)->db().query_int64("SELECT count(*) FROM activities");
        return n && *n ? **n : -1;
    }

    testing::EngineState engine_;
    base::Guarded<std::optional<CheckClock::time_point>> last_check_;
    CheckClock::time_point start_ = CheckClock::now();
};

TEST_F(ConnectorStep, DueAfterItsIntervalAndTheGateOfAMinute) {
    connector("hourly", R"({"id": "1", "title": "t"})");
    connector("often", R"({"id": "1", "title": "t"})", R"(, "everyMinutes": 0)");
    connector("never", R"({"id": "1", "title": "t"})", R"(, "everyMinutes": 18446744073709551615)");
    ASSERT_TRUE(
        base::lock(state().store)->record_connector_run("hourly", kNow - 59 * kMinute, 1, ""));
    ASSERT_TRUE(base::lock(state().store)->record_connector_run("often", kNow - kMinute, 1, ""));
    ASSERT_TRUE(base::lock(state().store)->record_connector_run("never", 1, 1, ""));
    EXPECT_TRUE(step(kNow));
    EXPECT_EQ(run_of("hourly").last_run, kNow - 59 * kMinute);  // 59 minutes: not due
    EXPECT_EQ(run_of("often").last_run, kNow);                  // 0 acts as 1
    EXPECT_EQ(run_of("never").last_run, 1);                     // the interval saturates

    // Within a minute of the last check nothing is read; after it, the hourly one is due.
    EXPECT_FALSE(step(kNow + kMinute, 30));
    EXPECT_EQ(run_of("hourly").last_run, kNow - 59 * kMinute);
    EXPECT_TRUE(step(kNow + kMinute, 61));
    EXPECT_EQ(run_of("hourly").last_run, kNow + kMinute);
}

// A last run ahead of the clock (the clock was set back, or the run was made while it ran ahead)
// does not hold the connector until the clock passes that time again.
TEST_F(ConnectorStep, ALastRunAheadOfTheClockIsDueAtOnce) {
    struct Case {
        const char* id;
        int64_t last_run;
        int64_t after_step;
    };
    const Case cases[] = {
        {"ahead-a-minute", kNow + kMinute, kNow},
        {"ahead-two-days", kNow + 2 * 1'440 * kMinute, kNow},
        {"just-ran", kNow, kNow},  // not ahead: an hour to wait
    };
    for (const Case& c : cases) {
        connector(c.id, R"({"id": "1", "title": "t"})");
        ASSERT_TRUE(base::lock(state().store)->record_connector_run(c.id, c.last_run, 1, "x"));
    }
    EXPECT_TRUE(step(kNow));
    for (const Case& c : cases) {
        EXPECT_EQ(run_of(c.id).last_run, c.after_step) << c.id;
        // A run of this step records no error; the one not run keeps its old record.
        EXPECT_EQ(run_of(c.id).error.value_or("<none>"), std::string(c.id) == "just-ran" ? "x" : "")
            << c.id;
    }
}

// A run due because its last run lies ahead of the clock asks for everything, as a first run
// does: asked "since" a time still to come, a source would bring nothing back.
TEST_F(ConnectorStep, ALastRunAheadOfTheClockIsAskedAsAFirstRun) {
    struct Case {
        const char* id;
        int64_t last_run;
        int64_t since;
    };
    const Case cases[] = {
        {"never-ran", 0, 0},
        {"ran-two-hours-ago", kNow - 120 * kMinute, kNow - 120 * kMinute},
        {"ahead-a-minute", kNow + kMinute, 0},
        {"ahead-two-days", kNow + 2 * 1'440 * kMinute, 0},
    };
    for (const Case& c : cases) {
        const fs::path script =
            testing::write_script(dir() / fmt::format("_{}.sh", c.id),
                                  R"(echo '{"id": "1", "title": "since '"$KOVALUNE_SINCE"'"}')"
                                  "\n");
        std::ofstream(dir() / fmt::format("{}.json", c.id)) << fmt::format(
            R"({{"name": "Src {}", "kind": "script", "command": "{}"}})", c.id, script.string());
        if (c.last_run != 0) {
            ASSERT_TRUE(base::lock(state().store)->record_connector_run(c.id, c.last_run, 1, ""));
        }
    }
    EXPECT_TRUE(step(kNow));
    for (const Case& c : cases) {
        auto name = base::lock(state().store)
                        ->db()
                        .query_text(fmt::format(
                            "SELECT name FROM files WHERE path = 'connector://{}/1'", c.id));
        ASSERT_TRUE(name && *name) << c.id;
        EXPECT_EQ(**name, fmt::format("since {}", c.since)) << c.id;
    }
}

TEST_F(ConnectorStep, RunNowRunsAConnectorThatJustRan) {
    connector("c", R"({"id": "1", "title": "t"})");
    EXPECT_TRUE(step(kNow));
    ASSERT_TRUE(commands::run_connector(state(), "c"));
    const Status unknown = commands::run_connector(state(), "unknown");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "No connector has the id \"unknown\".");
    EXPECT_TRUE(state().engine_wake->load());
    EXPECT_TRUE(step(kNow + kMinute, 10));  // the queue skips the gate
    EXPECT_EQ(run_of("c").last_run, kNow + kMinute);
    EXPECT_TRUE(base::lock(connectors_to_run())->empty());
}

TEST_F(ConnectorStep, ItemsBecomeDocumentsAndWithMemoriesActivities) {
    connector("mem", R"({"id": "a", "title": "A", "body": "first", "url": "https://x/a"}
{"id": "b", "title": "B", "body": "second", "time": "2024-04-30"})",
              R"(, "memories": true)");
    state().engine_wake->store(false);
    EXPECT_TRUE(step(kNow));
    EXPECT_EQ(paths(), (std::vector<std::string>{"connector://mem/a", "connector://mem/b"}));
    auto store = base::lock(state().store);
    auto row = store->db().query_text(
        "SELECT name || '|' || ext || '|' || mtime || '|' || url FROM files WHERE path = "
        "'connector://mem/a'");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, fmt::format("A|Src mem|{}|https://x/a", kNow));  // no time: the step's
    auto b = store->db().query_int64("SELECT mtime FROM files WHERE path = 'connector://mem/b'");
    EXPECT_EQ(**b, kNow - 86'400'000);
    auto apps =
        store->db().query_int64("SELECT count(*) FROM activities WHERE app_name = 'Src mem'");
    EXPECT_EQ(**apps, 2);
    EXPECT_TRUE(state().engine_wake->load());
}

// An item is stored text like any window's reading: its title and address cleaned as an
// activity row's, its text as a snapshot's, its id kept out of its path. What the program
// printed is searched for on every page of the database file and its log, decrypted with its
// key: no row, index or old page may hold it.
TEST_F(ConnectorStep, AnItemsSecretsAreOnNoPageAndInNoLogLine) {
    const std::string token = "ghp_R7x2Qk9LmZ4tW8vN1pB6sD3fH5jK0cYe2uAi";
    const std::string address =
        "https://auth.example.com/cb?access_token=SECRETVALUE123456789&code=482913&password="
        "hunter2hunter2";
    const std::string item = fmt::format(
        R"({{"id": "{}", "title": "Reset link token={} for Quillfeather", "body": "Open {} )"
        R"(to finish.", "url": "{}"}})",
        token, token, address, address);
    connector("leak", item,
              R"(, "memories": true, "itemTitle": "{{title}}", "itemBody": "{{body}}", )"
              R"("itemUrl": "{{url}}")");
    testing::LogCapture log;
    EXPECT_TRUE(step(kNow));
    EXPECT_EQ(log.matching("connector leak:"),
              std::vector<std::string>{"connector leak: 1 items, 1 new"});
    EXPECT_EQ(activities(), 1);
    // Still there, under what it is about.
    auto title = base::lock(state().store)->db().query_text("SELECT window_title FROM activities");
    ASSERT_TRUE(title && *title);
    EXPECT_NE((*title)->find("for Quillfeather"), std::string::npos) << **title;

    const auto key =
        vault::key_bytes(*vault::read(engine_.keyring, vault::kDatabaseKeyEntry).value());
    ASSERT_TRUE(key) << key.error();
    const auto pages = testing::decrypted_pages(state().db_path, *key);
    ASSERT_FALSE(testing::pages_holding(pages, "Quillfeather").empty()) << "the reader reads";
    for (const std::string& secret : {token, std::string("SECRETVALUE123456789"),
                                      std::string("hunter2hunter2"), std::string("482913")}) {
        EXPECT_EQ(testing::pages_holding(pages, secret), std::vector<std::string>{}) << secret;
        EXPECT_EQ(log.matching(secret), std::vector<std::string>{}) << secret;
    }
}

TEST_F(ConnectorStep, UnchangedMultiChunkItemsAreNotNew) {
    std::string long_body;
    for (int i = 0; i < 400; ++i) long_body += fmt::format("word{} ", i);
    std::string lines;
    for (int i = 0; i < 3; ++i)
        lines +=
            fmt::format(R"({{"id": "{}", "title": "T{}", "body": "{}"}})", i, i, long_body) + "\n";
    connector("long", lines, R"(, "memories": true)");
    testing::LogCapture log;
    EXPECT_TRUE(step(kNow));
    EXPECT_EQ(activities(), 3);
    ASSERT_TRUE(commands::run_connector(state(), "long"));
    state().engine_wake->store(false);
    EXPECT_TRUE(step(kNow + kMinute));
    EXPECT_EQ(log.matching("connector long:"),
              (std::vector<std::string>{"connector long: 3 items, 3 new",
                                        "connector long: 3 items, 0 new"}));
    EXPECT_EQ(activities(), 3);
    EXPECT_FALSE(state().engine_wake->load());
}

TEST_F(ConnectorStep, AFailureMidRunStoresNoneAndTheNextRunStoresThemAll) {
    struct Case {
        const char* where;
        const char* trigger;  // fails one write of the run
    };
    const Case cases[] = {
        {"a document", "BEFORE INSERT ON files WHEN NEW.path = 'connector://c/b'"},
        {"a chunk", "BEFORE INSERT ON file_chunks WHEN NEW.text LIKE 'B%'"},
        {"an activity", "BEFORE INSERT ON activities WHEN NEW.window_title = 'C'"},
        {"a snapshot", "BEFORE INSERT ON snapshots WHEN NEW.text LIKE 'C%'"},
    };
    const std::string first = R"({"id": "a", "title": "A", "body": "one"}
{"id": "b", "title": "B", "body": "two"}
{"id": "c", "title": "C", "body": "three"})";
    int64_t now = kNow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        {
            auto store = base::lock(state().store);
            ASSERT_TRUE(store->db().exec("DELETE FROM files; DELETE FROM activities"));
            ASSERT_TRUE(store->db().exec(fmt::format(
                "CREATE TEMP TRIGGER fail_one {} BEGIN SELECT RAISE(ABORT, 'disk refused'); END",
                c.trigger)));
        }
        connector("c", first, R"(, "memories": true)");
        testing::LogCapture log;
        ASSERT_TRUE(commands::run_connector(state(), "c"));
        EXPECT_TRUE(step(now += kMinute));
        EXPECT_EQ(paths(), std::vector<std::string>{});
        EXPECT_EQ(activities(), 0);
        EXPECT_NE(run_of("c").error.value_or("").find("disk refused"), std::string::npos)
            << run_of("c").error.value_or("");

        ASSERT_TRUE(base::lock(state().store)->db().exec("DROP TRIGGER temp.fail_one"));
        ASSERT_TRUE(commands::run_connector(state(), "c"));
        EXPECT_TRUE(step(now += kMinute));
        EXPECT_EQ(paths(), (std::vector<std::string>{"connector://c/a", "connector://c/b",
                                                     "connector://c/c"}));
        EXPECT_EQ(activities(), 3);
        EXPECT_EQ(run_of("c").error, std::string());

        // A failed run of changed items keeps what the last good run stored.
        ASSERT_TRUE(
            base::lock(state().store)
                ->db()
                .exec(fmt::format("CREATE TEMP TRIGGER fail_one {} BEGIN SELECT RAISE(ABORT, 'disk "
                                  "refused'); END",
                                  std::string(c.trigger) == std::string(cases[0].trigger)
                                      ? "BEFORE UPDATE ON files WHEN NEW.path = 'connector://c/b'"
                                      : c.trigger)));
        connector("c", R"({"id": "a", "title": "A", "body": "one, again"}
{"id": "b", "title": "B", "body": "two, again"}
{"id": "c", "title": "C", "body": "three, again"})",
                  R"(, "memories": true)");
        ASSERT_TRUE(commands::run_connector(state(), "c"));
        EXPECT_TRUE(step(now += kMinute));
        EXPECT_EQ(activities(), 3);
        auto kept = base::lock(state().store)
                        ->db()
                        .query_text(
                            "SELECT group_concat(text, '|') FROM (SELECT c.text FROM file_chunks c "
                            "JOIN files f ON f.id = c.file_id "
                            "ORDER BY f.path)");
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ(**kept, "A\none|B\ntwo|C\nthree");
        ASSERT_TRUE(base::lock(state().store)->db().exec("DROP TRIGGER temp.fail_one"));
        ASSERT_TRUE(commands::run_connector(state(), "c"));
        EXPECT_TRUE(step(now += kMinute));
        EXPECT_EQ(activities(), 6);
        EXPECT_EQ(log.matching("connector c: 3 items"),
                  (std::vector<std::string>{"connector c: 3 items, 3 new",
                                            "connector c: 3 items, 3 new"}));
    }
}

TEST_F(ConnectorStep, AnIdThatComesTwiceIsStoredOnceUnlessItsTextDiffers) {
    connector("twice", R"({"id": "a", "title": "A"}
{"id": "a", "title": "A"}
{"id": "b", "title": "B"}
{"id": "b", "title": "B2"})",
              R"(, "memories": true)");
    testing::LogCapture log;
    EXPECT_TRUE(step(kNow));
    EXPECT_EQ(log.matching("connector twice:"),
              std::vector<std::string>{"connector twice: 4 items, 3 new"});
    EXPECT_EQ(activities(), 3);
    auto name = base::lock(state().store)
                    ->db()
                    .query_text("SELECT name FROM files WHERE path = 'connector://twice/b'");
    ASSERT_TRUE(name && *name);
    EXPECT_EQ(**name, "B2");  // the last one stands
}

TEST_F(ConnectorStep, StaleItemsGoUnlessTheConnectorAsksForWhatIsNew) {
    connector("all", R"({"id": "1"}
{"id": "2"})");
    connector("new", R"({"id": "1"}
{"id": "2"})",
              R"(, "args": ["{{since}}"])");
    EXPECT_TRUE(step(kNow));
    connector("all", R"({"id": "2"})");
    connector("new", R"({"id": "2"})", R"(, "args": ["{{since}}"])");
    ASSERT_TRUE(commands::run_connector(state(), "all"));
    ASSERT_TRUE(commands::run_connector(state(), "new"));
    EXPECT_TRUE(step(kNow + kMinute));
    EXPECT_EQ(paths(), (std::vector<std::string>{"connector://all/2", "connector://new/1",
                                                 "connector://new/2"}));
    EXPECT_EQ(activities(), 0);  // without memories: documents only
}

TEST_F(ConnectorStep, AFailedRunIsRecordedAndTheNextGoodOneClearsIt) {
    ASSERT_TRUE(vault::set(engine_.keyring, vault::connector_entry("bad"), "hunter2"));
    const fs::path script = testing::write_script(
        dir() / "_bad.sh", "echo \"denied for $KOVALUNE_SECRET\" >&2\nexit 3\n");
    std::ofstream(dir() / "bad.json")
        << fmt::format(R"({{"name": "Bad", "kind": "script", "command": "{}"}})", script.string());
    testing::LogCapture log;
    EXPECT_TRUE(step(kNow));
    const store::ConnectorRun failed = run_of("bad");
    EXPECT_EQ(failed.last_run, kNow);
    EXPECT_EQ(failed.items, 0);
    EXPECT_EQ(failed.error, "script exited with exit code: 3: denied for (secret)\n");
    EXPECT_EQ(log.matching("hunter2"), std::vector<std::string>{});
    EXPECT_EQ(log.matching("connector bad:").size(), 1u);

    std::ofstream(script) << "#!/bin/sh\necho '{\"id\": \"1\"}'\n";
    ASSERT_TRUE(commands::run_connector(state(), "bad"));
    EXPECT_TRUE(step(kNow + kMinute));
    EXPECT_EQ(run_of("bad"), (store::ConnectorRun{kNow + kMinute, 1, std::string()}));
}

TEST_F(ConnectorStep, ListedWithTheirRunRecords) {
    connector("fresh", "");
    connector("ran", R"({"id": "1"})");
    std::ofstream(dir() / "broken.json") << R"({"name": "x", "kind": "HTTP"})";
    ASSERT_TRUE(base::lock(state().store)->record_connector_run("ran", kNow, 4, "HTTP 500"));
    const auto list = commands::list_connectors(state());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              (connectors::ConnectorStatus{"broken", "broken", "invalid", 0, false, 0, 0,
                                           "kind must be http, script or mcp (got \"HTTP\")",
                                           (dir() / "broken.json").string()}));
    EXPECT_EQ(list[1], (connectors::ConnectorStatus{"fresh", "Src fresh", "script", 60, false, 0, 0,
                                                    "", (dir() / "fresh.json").string()}));
    EXPECT_EQ(list[2].last_run, kNow);
    EXPECT_EQ(list[2].items, 4);
    EXPECT_EQ(list[2].error, "HTTP 500");
    EXPECT_EQ(
        json::to_text(list[1]),
        fmt::format(
            R"({{"id":"fresh","name":"Src fresh","kind":"script","everyMinutes":60,"memories":false,)"
            R"("lastRun":0,"items":0,"error":"","file":"{}"}})",
            (dir() / "fresh.json").string()));
}

}  // namespace
}  // namespace kv::engine
