#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/stop.h"
#include "platform/child_process.h"
#include "support/scoped_env.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions program(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    return options;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Process, ArgumentsReachTheProgramAsTheyAreWithNoShell) {
    auto captured = run_captured({"/bin/echo", "$HOME; rm -rf x", "'a b'"}, 5s);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(captured->out, "$HOME; rm -rf x 'a b'\n");
    EXPECT_TRUE(captured->status.success());
    EXPECT_FALSE(captured->timed_out);

    auto failing = run_captured({"/bin/ls", "/no/such/folder"}, 5s);
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status.describe(), "exit code: 2");
    EXPECT_NE(failing->err.find("/no/such/folder"), std::string::npos);

    auto missing = spawn(program({"/no/such/program"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Process, AnOverrunningProgramIsKilled) {
    auto started = std::chrono::steady_clock::now();
    auto captured = run_captured({"/bin/sleep", "30"}, 200ms);
    ASSERT_TRUE(captured);
    EXPECT_TRUE(captured->timed_out);
    EXPECT_EQ(captured->status.describe(), "signal: 9 (SIGKILL)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto child = spawn(program({"/bin/sleep", "30"}));
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_for(50ms));
    child->stop(2s);  // sleep ends on SIGTERM
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->try_wait()->value().describe(), "signal: 15 (SIGTERM)");

    auto exit = run_child({"sleep", "30"}, 100ms);
    ASSERT_FALSE(exit);
    EXPECT_EQ(exit.error(), "sleep was stopped after 100 ms");
    EXPECT_EQ(run_child({"false"}, 5s)->status, 1);
}

TEST(Process, AnAnswerGivenInTimeIsKeptWhenTheEndComesLaterWithinTheDeadline) {
    // The whole answer, both streams closed, then a second before the end.
    auto captured =
        run_captured({"/bin/sh", "-c", "echo answer; echo note >&2; exec >&- 2>&-; sleep 1"}, 10s);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_FALSE(captured->timed_out);
    EXPECT_EQ(captured->out, "answer\n");
    EXPECT_EQ(captured->err, "note\n");
    EXPECT_EQ(captured->status.describe(), "exit code: 0") << "it was waited for, not killed";
}

// A helper that answers, closes its output and hangs: the one deadline of the run, or the
// program's stop, ends it, whether it still holds its error stream or not.
TEST(Process, AHelperThatClosesItsOutputAndHangsEndsAtTheDeadlineOrAtTheStop) {
    struct Case {
        const char* what;
        const char* script;
        std::chrono::milliseconds limit;
        bool stop;  // the program's stop is asked half a second in
    };
    const Case cases[] = {
        {"error stream open, deadline", "echo answer; exec >&-; exec sleep 20", 1s, false},
        {"both closed, deadline", "echo answer; exec >&- 2>&-; exec sleep 20", 1s, false},
        {"error stream open, stop", "echo answer; exec >&-; exec sleep 20", 60s, true},
        {"both closed, stop", "echo answer; exec >&- 2>&-; exec sleep 20", 60s, true},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([] {
                std::this_thread::sleep_for(500ms);
                base::request_stop();
            });
        auto captured = run_captured({"/bin/sh", "-c", c.script}, c.limit);
        const auto took = std::chrono::steady_clock::now() - started;
        if (stopper.joinable()) stopper.join();
        base::clear_stop_for_tests();
        ASSERT_TRUE(captured) << c.what << ": " << captured.error();
        EXPECT_LT(took, 8s) << c.what << ": the helper's 20 s were waited out";
        EXPECT_TRUE(captured->timed_out) << c.what;
        EXPECT_EQ(captured->stopped, c.stop) << c.what;
        EXPECT_EQ(captured->out, "answer\n") << c.what;
        EXPECT_TRUE(captured->answered) << c.what;
        EXPECT_EQ(captured->status.describe(), "signal: 9 (SIGKILL)") << c.what;
    }
}

TEST(Process, TheAnswerIsKeptOnceStandardOutputClosesWhateverHoldsTheErrorStream) {
    struct Case {
        const char* name;
        const char* script;  // {pids} is the file that a child left behind writes its pid to
    };
    const Case cases[] = {
        // The program ends at once; the child it started keeps the error stream for 30 s.
        {"a child keeps it", "echo answer; echo note >&2; exec 1>&-; sleep 30 & echo $! > {pids}"},
        // The program itself keeps it open a while, then ends.
        {"the program keeps it", "echo answer; echo note >&2; exec 1>&-; sleep 1"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const std::filesystem::path pids = dir / "pids";
        std::string script = c.script;
        if (const size_t at = script.find("{pids}"); at != std::string::npos)
            script.replace(at, 6, pids.string());
        auto captured = run_captured({"/bin/sh", "-c", script}, 10s);
        // The child left behind is ended here, whatever the outcome.
        if (std::ifstream in(pids); in)
            for (pid_t pid = 0; in >> pid;) kill_process(pid);
        ASSERT_TRUE(captured) << c.name << ": " << captured.error();
        EXPECT_FALSE(captured->timed_out) << c.name;
        EXPECT_EQ(captured->out, "answer\n") << c.name;
        EXPECT_EQ(captured->err, "note\n") << c.name;
        EXPECT_EQ(captured->status.describe(), "exit code: 0") << c.name;
    }
}

TEST(Process, EnvironmentAndStreamsAreGiven) {
    testing::TempDir dir;
    int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    SpawnOptions options = program({"/usr/bin/printenv", "KV_TEST_SECRET"});
    options.env = {{"KV_TEST_SECRET", "only-in-the-environment"}};
    options.stdout_fd = out;
    auto child = spawn(options);
    ::close(out);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->wait_for(5s)->success());
    EXPECT_EQ(read_file(dir / "out"), "only-in-the-environment\n");
}

TEST(Process, FoundByExecutablePathThroughProc) {
    testing::TempDir dir;
    const auto copy = dir / "napper";
    std::filesystem::copy_file("/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    auto child = spawn(program({copy.string(), "30"}));
    ASSERT_TRUE(child);
    auto other = spawn(program({"/bin/sleep", "30"}));  // the same program from elsewhere
    ASSERT_TRUE(other);

    std::vector<ProcessInfo> found;
    for (int i = 0; i < 200 && found.empty(); ++i) {
        found = processes_with_exe(copy);
        if (found.empty()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child->pid());
    EXPECT_EQ(found[0].argv, (std::vector<std::string>{copy.string(), "30"}));

    EXPECT_TRUE(kill_process(found[0].pid));
    EXPECT_EQ(child->wait_for(5s)->describe(), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(other->running());
    EXPECT_TRUE(own_executable().has_value());
}

// The death signal that ends a child with this program follows the thread that forked it:
// a child started from a thread that ends at once (a command's) must run on.
TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
    Result<Child> child = fail("not started");
    std::thread([&child] { child = spawn(program({"/bin/sleep", "30"})); }).join();
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->wait_for(300ms))
        << "ended with its thread: " << child->try_wait()->value().describe();
    child->stop(2s);
    EXPECT_EQ(child->try_wait()->value().describe(), "signal: 15 (SIGTERM)");
}

// A program named without a folder is looked up on PATH as execvp does: the first folder
// that holds it runs it, one that holds a file it may not run is passed over.
TEST(Process, AProgramIsLookedUpFolderByFolderOnPath) {
    testing::TempDir dir;
    for (const char* folder : {"plain", "runs", "empty"})
        std::filesystem::create_directories(dir / folder);
    std::ofstream(dir / "plain/kv-lookup") << "not a program";
    testing::write_script(dir / "runs/kv-lookup", "echo found in runs\n");
    const std::string plain = (dir / "plain").string(), runs = (dir / "runs").string(),
                      empty = (dir / "empty").string();
    struct Case {
        std::string path;
        std::string answer;  // the output, or the error of the start
    };
    const Case cases[] = {
        {runs, "found in runs\n"},
        {plain + ":" + runs, "found in runs\n"},
        {empty + "::" + runs, "found in runs\n"},
        {plain + ":" + empty, "Permission denied"},
        {empty, "No such file or directory"},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv env("PATH", c.path);
        auto captured = [&]() -> Result<std::string> {
            int pipe_fds[2];
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("no pipe");
            SpawnOptions options = program({"kv-lookup"});
            options.search_path = true;
            options.stdout_fd = pipe_fds[1];
            auto child = spawn(options);
            ::close(pipe_fds[1]);
            std::string out;
            char buffer[256];
            for (ssize_t n; child && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
                out.append(buffer, static_cast<size_t>(n));
            ::close(pipe_fds[0]);
            if (!child) return fail(child.error());
            (void)child->wait_for(5s);
            return out;
        }();
        EXPECT_EQ(captured ? *captured : captured.error(), c.answer) << c.path;
    }
}

}  // namespace
}  // namespace kv::platform
