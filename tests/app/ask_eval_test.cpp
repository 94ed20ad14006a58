// The evaluation run of a second launch with "--ask": the text of its file, and the real
// program answering a question handed over by a second launch, with the stand-in llama-server
// as its model server and without any.
#include "app/ask_eval.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/bundled_runtime.h"
#include "engine/model_catalogue.h"
#include "runtime/stand_ins.h"
#include "support/child.h"
#include "support/program_machine.h"
#include "support/standin_files.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::logged_requests;
using testing::Machine;
using testing::read_text;

TEST(AskEval, TheFileSaysWhatTheRunGave) {
    engine::AskAnswer answer;
    answer.answer = "Paid [2].";
    answer.sources.resize(1);
    answer.scope_fixed = true;
    EXPECT_EQ(ask_eval_text("what did I pay?", answer),
              "Q: what did I pay?\nSCOPE_FIXED: true\nA: Paid [2].\nSOURCES: 1\n");
    EXPECT_EQ(ask_eval_text("what did I pay?", Result<engine::AskAnswer>(fail("no engine"))),
              "Q: what did I pay?\nERROR: no engine\n");
    EXPECT_EQ(ask_eval_file("/d/memory.db", 1766880000123), fs::path("/d/asks/1766880000123.txt"));
    EXPECT_EQ(ask_eval_file("/d/memory.db", -5), fs::path("/d/asks/0.txt"));
}

// What a second launch prints of the running copy's reply, however the pieces fall.
TEST(AskEval, TheSecondLaunchPrintsWhereTheAnswerGoesThenTheAnswer) {
    const std::string file_line = ask_eval_file_line("/d/asks/17.txt");
    EXPECT_EQ(file_line, "file /d/asks/17.txt\n");
    const std::string where = "The answer will be written to /d/asks/17.txt\n";
    const std::string answer = "Q: q\nSCOPE_FIXED: false\nA: a\nSOURCES: 0\n";
    const std::string error = "Q: q\nERROR: download failed: Could not resolve host\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string printed;
        bool answered = false;  // the launch ends with success
    };
    const Case cases[] = {
        {"line and answer apart", {file_line, answer}, where + answer, true},
        {"in one piece", {file_line + answer}, where + answer, true},
        {"the line cut in two",
         {"file /d/as", "ks/17.txt\nQ: q\nSCOPE_FIXED: false\n", "A: a\nSOURCES: 0\n"},
         where + answer,
         true},
        {"the count cut from its line",
         {file_line, "Q: q\nSCOPE_FIXED: false\nA: a\nSOURCES: 1", "2\n"},
         where + "Q: q\nSCOPE_FIXED: false\nA: a\nSOURCES: 12\n",
         true},
        {"an error", {file_line, error}, where + error},
        {"an error that quotes the count",
         {file_line, "Q: q\nERROR: SOURCES: 3\n"},
         where + "Q: q\nERROR: SOURCES: 3\n"},
        {"no answer within the wait",
         {file_line},
         where + "No answer yet; it will be in /d/asks/17.txt\n"},
        // Text from the memory cannot steer the terminal: escapes and C1 controls, even cut
        // between pieces, are shown as U+FFFD; other text stays as it is.
        {"control characters",
         {file_line, "A: \x1b]0;pwned\x07 caf\xC3\xA9\r\n\tx\xC2",
          "\x9b"
          "2J\x7f\n"},
         where + "A: \xEF\xBF\xBD]0;pwned\xEF\xBF\xBD caf\xC3\xA9\xEF\xBF\xBD\n\tx\xEF\xBF\xBD"
                 "2J\xEF\xBF\xBD\n"},
        {"a copy that says nothing", {}, ""},
    };
    for (const Case& c : cases) {
        AskReplyPrinter printer;
        std::string printed;
        for (const std::string& piece : c.pieces) printed += printer.take(piece);
        printed += printer.finish();
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(printer.answered(), c.answered) << c.name;
    }
}

// The files in the data folder's "asks" once one is there.
std::vector<fs::path> asks(const Machine& m) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m.data() / "asks", ec))
        if (entry.path().extension() == ".txt") out.push_back(entry.path());
    return out;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A second launch hands "--ask" to the running copy, prints where the answer goes and then the
// answer, which the copy writes into that file.
fs::path ask_running_copy(const Machine& m, const std::string& question) {
    auto second = m.launch({"--ask", question});
    EXPECT_EQ(second->wait(30s), 0) << second->output();
    auto files = asks(m);
    EXPECT_EQ(files.size(), 1u) << m.log();
    if (files.empty()) return fs::path();
    EXPECT_EQ(second->output(), "The answer will be written to " + files.front().string() + "\n" +
                                    read_text(files.front()));
    return files.front();
}

TEST(KeyringAskEval, ASecondLaunchsQuestionIsAnsweredIntoItsFile) {
    Machine m;
    // The stand-in model server and the model files are where a user's would be.
    fs::create_directories(m.data() / "llama");
    fs::create_directories(m.data() / "models");
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", m.data() / "llama/llama-server");
    std::ofstream(m.data() / "llama/fake-llama.json")
        << R"({"replies": [{"pieces": ["never asked"]}]})";
    for (std::string_view file :
         {engine::kSmallChatModel, engine::kLargeChatModel, engine::kEmbeddingModel})
        std::ofstream(m.data() / "models" / std::string(file)) << "model";

    auto first = m.launch({"--headless", "--host-journal", m.journal().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first->output();

    // An empty question on an empty store: the fixed sentence, and the model is never asked.
    const fs::path file = ask_running_copy(m, "");
    EXPECT_EQ(read_text(file),
              "Q: \nSCOPE_FIXED: false\nA: I don't have any memories or documents about that "
              "yet.\nSOURCES: 0\n");
    EXPECT_EQ(mode_of(m.data() / "asks"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string stem = file.stem().string();
    EXPECT_FALSE(stem.empty());
    EXPECT_TRUE(std::ranges::all_of(stem, [](char c) { return c >= '0' && c <= '9'; })) << stem;
    EXPECT_TRUE(eventually(
        [&] {
            return m.log().find("ask-eval: 0 chars \u2192 " + file.string()) != std::string::npos;
        },
        5s))
        << m.log();
    for (const nlohmann::json& request : logged_requests(m.data() / "llama"))
        EXPECT_EQ(request["path"].get<std::string>().find("chat"), std::string::npos)
            << request.dump();

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(20s), 0) << first->output();
}

TEST(KeyringAskEval, WithoutAModelServerTheFileSaysError) {
    Machine m;
    fs::create_directories(m.data() / "models");
    for (std::string_view file :
         {engine::kSmallChatModel, engine::kLargeChatModel, engine::kEmbeddingModel})
        std::ofstream(m.data() / "models" / std::string(file)) << "model";
    auto env = m.env();
    fs::create_directories(m.dir / "no-programs");
    env["PATH"] = (m.dir / "no-programs").string();  // no llama-server anywhere
    std::vector<std::string> args = {testing::kProgram, "--headless"};
    testing::Child first(args, env, m.dir.path());
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first.output();

    // No answer came: the launch fails (the model files are there, so no folder is named).
    testing::Child second({testing::kProgram, "--ask", "the acme tender"}, env, m.dir.path());
    ASSERT_EQ(second.wait(30s), 1) << second.output();
    ASSERT_EQ(asks(m).size(), 1u) << m.log();
    const std::string text = read_text(asks(m).front());
    EXPECT_EQ(text, "Q: the acme tender\nERROR: " + std::string(engine::kRuntimeMissing) + "\n");
    EXPECT_EQ(second.output(),
              "The answer will be written to " + asks(m).front().string() + "\n" + text);

    // Neither the question nor a join link's token reaches the plain log file.
    testing::Child link(
        {testing::kProgram, "kovalune://Join?server=https%3A%2F%2Forg.test&token=tok-5ecret"}, env,
        m.dir.path());
    ASSERT_EQ(link.wait(5s), 0) << link.output();
    ASSERT_TRUE(eventually(
        [&] {
            return m.log().find("deep link ignored: kovalune://Join?server=\u2026&token=\u2026") !=
                   std::string::npos;
        },
        5s))
        << m.log();
    EXPECT_TRUE(
        eventually([&] { return m.log().find("ask-eval: 15 chars") != std::string::npos; }, 5s))
        << m.log();
    EXPECT_EQ(m.log().find("acme tender"), std::string::npos) << m.log();
    EXPECT_EQ(m.log().find("tok-5ecret"), std::string::npos) << m.log();

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0) << first.output();
}

// No chat model in "models" and no way to fetch one (the machine's proxy refuses): the line
// says where a model file goes, and the launch fails.
TEST(KeyringAskEval, WithoutAModelTheLaunchFailsAndItsLineNamesTheModelsFolder) {
    Machine m;
    fs::create_directories(m.data() / "llama");
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", m.data() / "llama/llama-server");
    std::ofstream(m.data() / "llama/fake-llama.json")
        << R"({"replies": [{"pieces": ["never asked"]}]})";
    auto env = m.env();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env[name] = proxy;
    env["no_proxy"] = std::nullopt;
    env["NO_PROXY"] = std::nullopt;
    testing::Child first({testing::kProgram, "--headless"}, env, m.dir.path());
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first.output();

    testing::Child second({testing::kProgram, "--ask", "the acme tender"}, env, m.dir.path());
    EXPECT_EQ(second.wait(60s), 1) << second.output();
    ASSERT_EQ(asks(m).size(), 1u) << m.log();
    const std::string text = read_text(asks(m).front());
    EXPECT_TRUE(text.starts_with("Q: the acme tender\nERROR: download failed: ")) << text;
    const std::string folder = (m.data() / "models").string();
    EXPECT_NE(text.find(" (no chat model in " + folder + "/ yet; without internet, copy "),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(".gguf there)\n")) << text;
    EXPECT_EQ(second.output(),
              "The answer will be written to " + asks(m).front().string() + "\n" + text);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0) << first.output();
}

}  // namespace
}  // namespace kv::app
