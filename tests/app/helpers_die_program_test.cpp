// The kovalune program killed outright (SIGKILL, no chance to tidy up) while the helpers it
// started run: a model server (the stand-in llama-server, where a user's would be) and the real
// OCR helper in the middle of a scan (its tesseract a stand-in that never ends). Each child
// holds a death signal tied to the program, so none of them outlives it. In the keyring suite:
// start-up opens the encrypted database with its key in the keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "engine/model_catalogue.h"
#include "platform/process.h"
#include "support/process_runs.h"
#include "support/program_machine.h"
#include "support/script_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::Machine;

// The processes of `exe` whose command line names something under `under`: this test's own,
// not those of a test that runs beside it.
std::vector<pid_t> runs_of(const fs::path& exe, const fs::path& under) {
    std::vector<pid_t> out;
    for (const auto& process : platform::processes_with_exe(exe))
        for (const auto& arg : process.argv)
            if (arg.starts_with(under.string())) {
                if (testing::process_runs(process.pid)) out.push_back(process.pid);
                break;
            }
    return out;
}

TEST(KeyringHelpersDieWithTheProgram, AKilledProgramLeavesNoModelServerAndNoOcrRunning) {
    Machine m;
    fs::create_directories(m.data() / "llama");
    fs::create_directories(m.data() / "models");
    const fs::path server = m.data() / "llama/llama-server";
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", server);
    std::ofstream(m.data() / "llama/fake-llama.json") << R"({"replies": [{"pieces": ["ok"]}]})";
    for (std::string_view file :
         {engine::kSmallChatModel, engine::kLargeChatModel, engine::kEmbeddingModel})
        std::ofstream(m.data() / "models" / std::string(file)) << "model";
    fs::create_directories(m.dir / "bin");
    fs::create_directories(m.dir / "tmp");
    const fs::path tesseract_pid = m.dir / "tesseract.pid";
    testing::write_script(m.dir / "bin/tesseract",
                          "echo $$ > '" + tesseract_pid.string() + "'\nexec sleep 120\n");
    std::ofstream(m.dir / "scan6.png") << "\x89PNG\r\n\x1a\n";

    auto env = m.env();
    env["PATH"] = (m.dir / "bin").string() + ":" + std::getenv("PATH");
    env["TMPDIR"] = (m.dir / "tmp").string();
    testing::Child program({testing::kProgram, "--headless", "--host-calls", m.calls().string()},
                           env, m.dir.path());
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program.output();

    // A search by meaning brings the embedding server up; a scan to read starts the OCR helper.
    m.call("search_files", {{"query", "garden invoice"}});
    ASSERT_TRUE(eventually([&] { return !runs_of(server, server).empty(); }, 30s)) << m.log();
    m.call("import_scans", {{"paths", {(m.dir / "scan6.png").string()}}});
    ASSERT_TRUE(eventually([&] { return testing::pid_in(tesseract_pid) > 0; }, 30s)) << m.log();
    const fs::path ocr = fs::path(KV_BUILD_DIR) / "kovalune-ocr";
    ASSERT_EQ(runs_of(ocr, m.data()).size(), 1u);
    const pid_t tool = testing::pid_in(tesseract_pid);

    program.signal(SIGKILL);
    EXPECT_EQ(program.wait(5s), 128 + SIGKILL);
    EXPECT_TRUE(eventually(
        [&] {
            return runs_of(server, server).empty() && runs_of(ocr, m.data()).empty() &&
                   !testing::process_runs(tool);
        },
        5s))
        << "still running: " << runs_of(server, server).size() << " model server(s), "
        << runs_of(ocr, m.data()).size() << " OCR helper(s), tesseract "
        << testing::process_runs(tool);
    // The OCR helper took its page images with it.
    auto page_folders = [&] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(m.dir / "tmp"))
            n += entry.path().filename().string().starts_with("kovalune-ocr-");
        return n;
    };
    EXPECT_TRUE(eventually([&] { return page_folders() == 0; }, 5s));

    // Nothing is left running whatever the outcome above.
    for (pid_t pid : runs_of(server, server)) ::kill(pid, SIGKILL);
    for (pid_t pid : runs_of(ocr, m.data())) ::kill(pid, SIGKILL);
    if (testing::process_runs(tool)) ::kill(tool, SIGKILL);
}

}  // namespace
}  // namespace kv
