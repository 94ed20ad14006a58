// The kovalune program itself, headless, forgetting a word of a database of 19,000 rows that
// were written into its file while it was stopped (one in ten naming the word) and then
// compacted, with an activity still waiting for its memory: once with a model server running
// (the stand-in llama-server, where a user's would be, with its model files), once with no
// model files at all, and once killed outright right after the forget's answer. Within a
// minute of the answer (of the next start, for the killed one) the status says nothing is
// owed, and after a stop no decrypted page of memory.db or its log holds the word. In the
// keyring suite: the program keeps its database key in the keyring, and the test reads it
// there to decrypt the pages.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/model_catalogue.h"
#include "platform/keyring.h"
#include "platform/process.h"
#include "support/page_reader.h"
#include "support/process_runs.h"
#include "support/program_machine.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::Machine;
using Json = nlohmann::ordered_json;

const std::string kProbe = (fs::path(KV_BUILD_DIR) / "kv_store_probe").string();
constexpr std::string_view kWord = "Zorbalina";
constexpr int kRows = 19'000;

void probe(const Machine& m, const std::string& sql) {
    Child child({kProbe, m.data().string(), sql}, {}, m.dir.path());
    ASSERT_EQ(child.wait(120s), 0) << child.output();
}

// The rows, as an older version or an import leaves them: activities with their memories and
// snapshots, one in ten naming the word, and one activity still waiting for its memory.
void seed(const Machine& m) {
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < " +
        std::to_string(kRows) + ") ";
    const std::string who = "(CASE WHEN i % 10 = 0 THEN 'Zorbalina' ELSE 'nobody' END)";
    probe(m, numbers +
                 "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, "
                 "memory_status) SELECT 1000000 + i, 'Editor', 'Notes with ' || " +
                 who +
                 " || ' ' || i, 1700000000000 + i * 600000, 1700000000000 + i * 600000 + "
                 "60000, 'done' FROM n");
    probe(m, numbers +
                 "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) SELECT "
                 "1000000 + i, 1700000000000 + i * 600000, 'the budget review ' || " +
                 who +
                 " || ' signed the lease of round ' || i || ' ' || hex(randomblob(600)), "
                 "'h' || i FROM n");
    probe(m, numbers +
                 "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
                 "keep, confidence, model) SELECT 1000000 + i, 1700000000000 + i * 600000, "
                 "'note', 'Lease with ' || " +
                 who + ", " + who + " || ' signed the lease', json_array(" + who +
                 "), 1, 0.9, 'm' FROM n");
    probe(m,
          "INSERT INTO activities(app_name, window_title, started_at, ended_at, memory_status) "
          "VALUES ('Mail', 'Inbox', 1800000000000, 1800000060000, 'pending')");
    probe(m, "VACUUM");
}

// A model server to start: the stand-in, with the model files beside it.
void provide_models(const Machine& m) {
    fs::create_directories(m.data() / "llama");
    fs::create_directories(m.data() / "models");
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", m.data() / "llama/llama-server");
    std::ofstream(m.data() / "llama/fake-llama.json") << R"({"replies": [{"pieces": ["ok"]}]})";
    for (std::string_view file :
         {engine::kSmallChatModel, engine::kLargeChatModel, engine::kEmbeddingModel})
        std::ofstream(m.data() / "models" / std::string(file)) << "model";
}

std::vector<pid_t> model_servers(const Machine& m) {
    std::vector<pid_t> out;
    const fs::path server = m.data() / "llama/llama-server";
    for (const auto& process : platform::processes_with_exe(server))
        if (testing::process_runs(process.pid)) out.push_back(process.pid);
    return out;
}

// The answers of one command in the journal, oldest first.
std::vector<Json> answers(const Machine& m, std::string_view command) {
    std::vector<Json> out;
    for (Json& j : m.journal_of("answer"))
        if (j["cmd"] == command) out.push_back(std::move(j));
    return out;
}

// Waits until the program reads its calls: a call written before the host reads the file is
// never seen.
bool reads_its_calls(const Machine& m) {
    const size_t seen = answers(m, "get_status").size();
    return eventually(
        [&] {
            m.call("get_status", {{"todayStart", 0}});
            return eventually([&] { return answers(m, "get_status").size() > seen; }, 200ms);
        },
        30s);
}

// Asks for the status until it says nothing is owed; the time that took, or none within
// `bound`.
std::optional<std::chrono::milliseconds> cleared_within(const Machine& m,
                                                        std::chrono::seconds bound) {
    const auto began = std::chrono::steady_clock::now();
    size_t seen = answers(m, "get_status").size();
    while (std::chrono::steady_clock::now() - began < bound) {
        m.call("get_status", {{"todayStart", 0}});
        if (!eventually([&] { return answers(m, "get_status").size() > seen; }, 10s)) continue;
        const auto all = answers(m, "get_status");
        seen = all.size();
        if (all.back()["ok"] == true && all.back()["value"]["cleanup"].is_null())
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

std::vector<std::string> pages_with(const Machine& m, std::string_view word) {
    auto& keyring = platform::system_keyring();
    const auto stored = vault::read(keyring, vault::kDatabaseKeyEntry);
    EXPECT_TRUE(stored && *stored) << "the database key is not in the keyring";
    if (!stored || !*stored) return {"(no key)"};
    const auto key = vault::key_bytes(**stored);
    EXPECT_TRUE(key);
    if (!key) return {"(no key)"};
    return testing::pages_holding(testing::decrypted_pages(m.data() / "memory.db", *key), word);
}

struct Case {
    const char* name;
    bool models;  // the stand-in model server and its model files are there
    bool killed;  // killed with SIGKILL right after the forget's answer, then started again
};

// Named "Keyring/..." by its instantiation, so that it runs in the keyring suite.
class ForgetProgram : public ::testing::TestWithParam<Case> {};

TEST_P(ForgetProgram, NoPageHoldsTheWordWithinAMinuteAndAfterAStop) {
    const Case c = GetParam();
    Machine m;
    ASSERT_EQ(m.first_start(20s), "");
    seed(m);
    if (c.models) provide_models(m);
    ASSERT_FALSE(pages_with(m, kWord).empty()) << "the reader sees the word where it is";

    auto program = m.launch_headless();
    ASSERT_TRUE(eventually([&] { return m.running(); }, 30s)) << program->output();
    ASSERT_TRUE(reads_its_calls(m)) << m.log();
    if (c.models) {
        // The waiting activity brings the model server up, as it would on the user's machine.
        m.call("add_note", {{"text", "a note while the model server runs"}});
        ASSERT_TRUE(eventually([&] { return !model_servers(m).empty(); }, 60s)) << m.log();
    } else {
        EXPECT_TRUE(model_servers(m).empty());
    }
    m.call("forget_term", {{"term", std::string(kWord)}});
    ASSERT_TRUE(eventually([&] { return answers(m, "forget_term").size() == 1; }, 60s)) << m.log();
    const Json forgot = answers(m, "forget_term").front();
    ASSERT_EQ(forgot["ok"], true) << forgot.dump();
    EXPECT_EQ(forgot["value"]["snapshots"], kRows / 10);
    EXPECT_EQ(forgot["value"]["memories"], kRows / 10);

    if (c.killed) {
        program->signal(SIGKILL);
        EXPECT_EQ(program->wait(10s), 128 + SIGKILL);
        program = m.launch_headless();
        ASSERT_TRUE(eventually([&] { return m.running(); }, 30s)) << program->output();
        ASSERT_TRUE(reads_its_calls(m)) << m.log();
    }
    const auto cleared = cleared_within(m, 60s);
    ASSERT_TRUE(cleared) << "still owed a minute after the forget; the last status: "
                         << (answers(m, "get_status").empty()
                                 ? std::string("none")
                                 : answers(m, "get_status").back().dump())
                         << "\n"
                         << m.log();
    RecordProperty("cleared_ms", static_cast<int>(cleared->count()));
    if (c.models) {
        EXPECT_FALSE(model_servers(m).empty()) << "the model server kept running";
    }

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << program->output();
    for (pid_t pid : model_servers(m)) ::kill(pid, SIGKILL);
    for (std::string_view part : {kWord, kWord.substr(1)}) {
        const std::vector<std::string> pages = pages_with(m, part);
        EXPECT_TRUE(pages.empty()) << part << " is still on " << pages.size() << " pages, first "
                                   << (pages.empty() ? "" : pages.front());
    }
}

INSTANTIATE_TEST_SUITE_P(Keyring, ForgetProgram,
                         ::testing::Values(Case{"WithTheModelServerRunning", true, false},
                                           Case{"WithNoModelFiles", false, false},
                                           Case{"KilledAfterTheAnswer", true, true}),
                         [](const ::testing::TestParamInfo<Case>& states) {
                             return std::string(states.param.name);
                         });

}  // namespace
}  // namespace kv
