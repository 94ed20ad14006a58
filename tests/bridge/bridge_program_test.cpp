// The command bridge of the kovalune program itself, run as a child process with the headless
// host and driven through its calls file. In the keyring suite: start-up opens the encrypted
// database with its key in the keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "support/program_machine.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Machine;

size_t count_of(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> answers(const Machine& m) {
    std::vector<std::string> out;
    for (const auto& a : m.journal_of("answer")) out.push_back(a.dump());
    return out;
}

TEST(KeyringBridgeProgram, QuitFromTheFrontEndEndsTheProgramWithCodeZero) {
    Machine m;
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();

    std::ofstream(m.calls(), std::ios::app) << "{\"cmd\": 3}\n";
    m.call("Ask");
    ASSERT_TRUE(eventually([&] { return answers(m).size() == 1; }, 5s));
    ASSERT_EQ(m.journal_of("bad_call").size(), 1u);
    EXPECT_EQ(m.journal_of("bad_call")[0]["line"], "{\"cmd\": 3}");
    m.call("quit_app");
    ASSERT_EQ(program->wait(10s), 0) << program->output();

    EXPECT_EQ(answers(m),
              (std::vector<std::string>{
                  R"({"op":"answer","cmd":"Ask","ok":false,"error":"Command Ask not found"})",
                  R"({"op":"answer","cmd":"quit_app","ok":true,"value":null})"}));
    auto lines = m.main_messages();
    EXPECT_EQ(count_of(lines, "INFO  quit from the profile menu"), 1u) << m.log();
    EXPECT_EQ(count_of(lines, "INFO  exit requested (code Some(0))"), 1u) << m.log();
    EXPECT_EQ(lines.back(), "INFO  exiting");
}

TEST(KeyringBridgeProgram, RestartComesBackAsANewStartThatHoldsTheSingleInstanceLock) {
    Machine m;
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();

    m.call("restart_app");
    ASSERT_TRUE(eventually(
        [&] { return count_of(m.messages(), "INFO  Kovalune 0.5.6 starting") == 2; }, 15s))
        << m.log() << program->output();
    EXPECT_TRUE(program->running());

    // The new start serves calls (the restart is not read again) and holds the lock: a later
    // launch hands its arguments over to it and ends.
    m.call("open_settings_pane", {{"pane", "Accessibility"}});
    ASSERT_TRUE(eventually([&] { return answers(m).size() == 1; }, 5s)) << m.log();
    EXPECT_EQ(
        answers(m)[0],
        R"({"op":"answer","cmd":"open_settings_pane","ok":false,"error":"unknown settings pane: Accessibility"})");
    auto second = m.launch({"--page", "tasks"});
    ASSERT_EQ(second->wait(5s), 0) << second->output();
    ASSERT_TRUE(eventually([&] { return m.journal_of("emit").size() == 1; }, 5s));
    EXPECT_EQ(m.journal_of("emit")[0]["payload"].dump(), R"({"page":"tasks","activity":null})");

    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(10s), 0) << program->output();
    EXPECT_EQ(m.journal_of("request_restart").size(), 1u);
}

}  // namespace
}  // namespace kv
