// The whole road from a window on the screen to a memory, in the kovalune program itself:
// the program runs as a child process on the test display (Xvfb with openbox) with the
// headless host, the stand-in llama-server as its bundled runtime in the data folder's
// "llama" and the model files already in its "models". The test looks into the database
// through the store probe, a second process that opens it with the key from the keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "capture/display_support.h"
#include "engine/model_catalogue.h"
#include "platform/process.h"
#include "runtime/stand_ins.h"
#include "support/program_machine.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

const char* kAnswer = R"({"keep": true, "kind": "note", "title": "Quarterly planning",
  "summary": "Budget review with the design team on Thursday.", "people": [],
  "organizations": [], "dates": ["Thursday"], "numbers": [], "projects": [], "tasks": [],
  "decisions": [], "facts": [], "confidence": 0.8})";

// The first column of each row of a query on the program's database, one a line; empty when
// the probe could not answer (the program may hold the database for a moment).
std::string probe(const testing::Machine& m, const std::string& sql) {
    auto ran = platform::run_captured(
        {(fs::path(KV_BUILD_DIR) / "kv_store_probe").string(), m.data().string(), sql}, 10s);
    return ran && ran->status.success() ? ran->out : std::string();
}

TEST(DisplayMemoryEngine, AWindowInFrontBecomesAMemoryInTheProgramsDatabase) {
    KV_NEEDS_TEST_DISPLAY();
    testing::Machine m;
    const fs::path llama = m.data() / "llama";
    fs::create_directories(llama);
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", llama / "llama-server");
    testing::write_text_file(
        llama / "fake-llama.json",
        nlohmann::json{{"replies", {{{"content", kAnswer}, {"tokens_per_second", 31.5}}}}}.dump());
    fs::create_directories(m.data() / "models");
    for (std::string_view file : {kSmallChatModel, kLargeChatModel, kEmbeddingModel})
        testing::write_text_file(m.data() / "models" / std::string(file), "model");

    testing::XClient window("kv_gtk_window", {"Planning"});
    window.activate();
    // Input just now: capture does not take the user for away.
    testing::run_tool({"xdotool", "mousemove", "40", "40"});
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 15s)) << program->output();

    // Capture stores the window as an activity with its text.
    std::string activity;
    ASSERT_TRUE(eventually(
        [&] {
            activity = probe(m,
                             "SELECT id FROM activities WHERE app_name = 'kv_gtk_window' "
                             "AND snapshot_count > 0 ORDER BY id LIMIT 1");
            return !activity.empty();
        },
        20s))
        << m.log();
    activity.pop_back();  // the line feed

    // An activity is remembered once it has ended two minutes ago; one marked urgent (as the
    // capture-now command marks it) at once. process_now wakes the engine from its wait.
    ASSERT_TRUE(eventually(
        [&] {
            probe(m, "UPDATE activities SET memory_status = 'urgent' WHERE id = " + activity);
            return probe(m, "SELECT memory_status FROM activities WHERE id = " + activity) !=
                   "pending\n";
        },
        10s));
    m.call("process_now");

    ASSERT_TRUE(eventually(
        [&] {
            return probe(m, "SELECT memory_status FROM activities WHERE id = " + activity) ==
                   "done\n";
        },
        30s))
        << m.log();
    EXPECT_EQ(
        probe(m, "SELECT title || ' | ' || summary FROM memories WHERE activity_id = " + activity),
        "Quarterly planning | Budget review with the design team on Thursday.\n");
    EXPECT_TRUE(
        eventually([&] { return probe(m, "SELECT COUNT(*) FROM memory_vectors") == "1\n"; }, 10s))
        << "the new memory is embedded for search\n"
        << m.log();
    bool announced = false;
    for (const auto& emit : m.journal_of("emit")) announced |= emit["event"] == "memories-changed";
    EXPECT_TRUE(announced);
    const std::string log = m.log();
    EXPECT_NE(log.find("engine: memory for activity " + activity + " (0 dropped, 31.5 tok/s)"),
              std::string::npos)
        << log;

    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(20s), 0) << program->output();
    EXPECT_EQ(m.main_messages().back(), "INFO  exiting");
    // The model servers end with the program.
    EXPECT_TRUE(eventually(
        [&] { return platform::processes_with_exe(llama / "llama-server").empty(); }, 10s));
}

}  // namespace
}  // namespace kv::engine
