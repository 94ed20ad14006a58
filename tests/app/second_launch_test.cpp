#include "app/second_launch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "app/app_windows.h"
#include "app/startup.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "support/program_machine.h"
#include "support/script_file.h"

namespace kv::app {
namespace {

TEST(SecondLaunch, ShowsTheMainWindowAndOpensTheFirstPageNamed) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> navigate;  // payloads
    };
    const Case cases[] = {
        {{"kovalune"}, {}},
        {{"kovalune", "--page"}, {}},
        {{"kovalune", "--page", "tasks"}, {R"({"page":"tasks","activity":null})"}},
        {{"kovalune", "--page", "no-such-page", "--page", "tasks"},
         {R"({"page":"no-such-page","activity":null})"}},
        {{"kovalune", "--page", "--page"}, {R"({"page":"--page","activity":null})"}},
        {{"kovalune", "--Page", "tasks"}, {}},
    };
    for (const auto& c : cases) {
        auto config = build_config();
        shell::HeadlessHost host(config);
        host.minimize_for_tests("main");
        (void)host.hide_window("main");
        state::App app(host, config, {"kovalune"});
        app::install_windows(app);
        on_second_instance(app, c.args, "/");
        std::vector<std::string> navigate;
        for (auto& e : host.calls_of("emit"))
            if (e["event"] == "navigate") navigate.push_back(e["payload"].dump());
        EXPECT_EQ(navigate, c.navigate);
        auto main = host.window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->visible);
        EXPECT_TRUE(main->focused);
        EXPECT_FALSE(main->minimized);
        EXPECT_EQ(host.calls_of("eval_script").size(), 1u);
    }
}

// The program itself: a launch while the running copy stops (SIGTERM) must end in a running
// program. Each round's new copy is the one stopped in the next round. In even rounds the copy
// is in the middle of a command that takes a few seconds (a document reader that is slow to
// answer) and finishes it before it ends; in odd rounds it just stops.
TEST(KeyringSecondLaunchProgram, AStartDuringAStopEndsInARunningProgram) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    using testing::Child;
    using testing::eventually;
    testing::Machine m;
    fs::create_directories(m.dir / "bin");
    const fs::path reading = m.dir / "reading";
    testing::write_script(m.dir / "bin/pdftotext", "touch '" + reading.string() +
                                                       "'\nsleep 3\n"
                                                       "echo 'The quarterly report for the "
                                                       "garden club, page one.'\n");
    std::ofstream(m.dir / "report.pdf") << "%PDF-1.4\n";
    auto env = m.env();
    env["PATH"] = (m.dir / "bin").string() + ":" + std::getenv("PATH");
    // Each copy reads calls of its own, so that none runs a call meant for the one before.
    int copies = 0;
    fs::path calls;
    auto start = [&] {
        calls = m.dir / ("calls-" + std::to_string(copies++) + ".jsonl");
        std::ofstream(calls).flush();
        return std::make_unique<Child>(std::vector<std::string>{testing::kProgram, "--headless",
                                                                "--host-calls", calls.string()},
                                       env, m.dir.path());
    };
    // How many copies have started on the data folder, from its log.
    auto starts = [&] {
        size_t n = 0;
        for (const auto& l : m.messages()) n += l == "INFO  Kovalune 0.5.6 starting";
        return n;
    };
    // Which process holds the data folder, from its lock file.
    auto holder = [&] {
        const std::string text = testing::read_text(m.data() / "kovalune.lock");
        return text.substr(0, text.find('\n'));
    };
    auto running = start();
    ASSERT_TRUE(eventually([&] { return starts() == 1; }, 10s)) << running->output();
    ASSERT_TRUE(
        eventually([&] { return fs::exists(m.dir / "run/com.kovalune.desktop.sock"); }, 10s));

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto delay = 300ms + (2200ms * round) / (kRounds - 1);
        if (round % 2 == 0) {
            fs::remove(reading);
            std::ofstream(calls, std::ios::app)
                << nlohmann::json{{"cmd", "import_scans"},
                                  {"args", {{"paths", {(m.dir / "report.pdf").string()}}}}}
                       .dump()
                << "\n";
            ASSERT_TRUE(eventually([&] { return fs::exists(reading); }, 10s)) << m.log();
        }
        running->signal(SIGTERM);
        std::this_thread::sleep_for(delay);
        auto next = start();
        ASSERT_EQ(running->wait(30s), 0) << running->output();
        // The new start is not lost: it becomes the running copy.
        ASSERT_TRUE(eventually([&] { return starts() == size_t(round) + 2; }, 40s))
            << next->output() << m.log();
        EXPECT_EQ(holder(), std::to_string(next->pid()));
        ASSERT_TRUE(
            eventually([&] { return fs::exists(m.dir / "run/com.kovalune.desktop.sock"); }, 10s));
        EXPECT_TRUE(next->running()) << next->output();
        running = std::move(next);
    }
    running->signal(SIGTERM);
    ASSERT_EQ(running->wait(30s), 0) << running->output();
}

}  // namespace
}  // namespace kv::app
