// The runners of the suites that need a session (tests/run_with_*.sh), the watch after the whole
// run (scripts/suite-watch.sh) and the test program's own folders, run for real: a runner passes
// its command's exit status and signals on, and leaves neither its throw-away home nor one of its
// servers (keyring daemon, X server, window manager, sound server) behind; the suites CTest runs
// through a runner carry the run's mark, and the watch fails on a marked process or a marked
// home that is left; no test's folder links into the account's own folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

fs::path source(const std::string& relative) {
    return fs::path(KV_SOURCE_DIR) / relative;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The pids of the processes whose environment holds `entry` ("NAME=value") exactly.
std::vector<pid_t> processes_with(const std::string& entry) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        std::string item;
        while (std::getline(in, item, '\0')) {
            if (item == entry) {
                out.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
        }
    }
    return out;
}

// The servers a runner started go with it, though not always at the same instant.
bool none_left_with(const std::string& entry) {
    return eventually([&] { return processes_with(entry).empty(); }, 5s);
}

struct Runner {
    const char* script;
    const char* shows;  // a command that holds only inside the runner's session
};

void PrintTo(const Runner& runner, std::ostream* out) {
    *out << runner.script;
}

class SuiteRunners : public ::testing::TestWithParam<Runner> {
  protected:
    TempDir dir_;
};

// The command writes the HOME it was given, proves its session is there, and ends with 7.
TEST_P(SuiteRunners, PassTheExitStatusOnAndLeaveNothing) {
    const fs::path noted = dir_ / "home";
    Child runner({source(GetParam().script).string(), "/bin/bash", "-c",
                  std::string("echo \"$HOME\" >\"$0\"; ") + GetParam().shows + " || exit 1; exit 7",
                  noted.string()},
                 {}, dir_.path());
    ASSERT_TRUE(runner.started());
    ASSERT_EQ(runner.wait(120s), 7) << runner.output();
    const fs::path home = trimmed(read_text(noted));
    ASSERT_FALSE(home.empty()) << runner.output();
    EXPECT_TRUE(home.string().starts_with(fs::temp_directory_path().string())) << home;
    EXPECT_FALSE(fs::exists(home.parent_path())) << "left: " << home.parent_path();
    EXPECT_TRUE(none_left_with("HOME=" + home.string()))
        << "still running with the runner's home: " << processes_with("HOME=" + home.string())[0];
}

// TERM to the runner reaches the command, which ends; the home goes all the same.
TEST_P(SuiteRunners, ASignalReachesTheCommand) {
    const fs::path noted = dir_ / "home", got = dir_ / "got";
    Child runner({source(GetParam().script).string(), "/bin/bash", "-c",
                  "trap 'echo TERM >\"$1\"; exit 3' TERM; echo \"$HOME\" >\"$0.part\"; "
                  "mv \"$0.part\" \"$0\"; sleep 60 & wait",
                  noted.string(), got.string()},
                 {}, dir_.path());
    ASSERT_TRUE(runner.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(noted); }, 60s)) << runner.output();
    runner.signal(SIGTERM);
    const auto status = runner.wait(30s);
    ASSERT_TRUE(status.has_value()) << "the runner did not end on TERM\n" << runner.output();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(trimmed(read_text(got)), "TERM") << runner.output();
    const fs::path home = trimmed(read_text(noted));
    EXPECT_FALSE(fs::exists(home.parent_path())) << "left: " << home.parent_path();
    EXPECT_TRUE(none_left_with("HOME=" + home.string()));
}

// A runner started on a pseudo-terminal of its own, as from a shell by hand: the terminal is its
// standard streams and its controlling terminal, its session the runner's. Killed with its
// session's first group when the object goes while it still runs.
class OnATerminal {
  public:
    explicit OnATerminal(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    OnATerminal(const OnATerminal&) = delete;
    OnATerminal& operator=(const OnATerminal&) = delete;
    ~OnATerminal() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            (void)wait(5s);
        }
        if (terminal_ >= 0) ::close(terminal_);
    }

    [[nodiscard]] bool started() const { return pid_ > 0 && terminal_ >= 0; }
    void type(std::string_view line) const { (void)!::write(terminal_, line.data(), line.size()); }
    [[nodiscard]] const std::string& output() const { return output_; }

    // The exit status (128 + n for a signal), or none while it still runs after `limit`; what it
    // writes to the terminal meanwhile is read, so that it never waits on a full terminal.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            pollfd ready{terminal_, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0 && (ready.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
                if (got > 0) output_.append(buffer, static_cast<size_t>(got));
            }
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            if (!status_ && std::chrono::steady_clock::now() >= deadline) break;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::optional<int> status_;
    std::string output_;
};

// Run by hand from a terminal, the command may read it: the read gets what is typed, instead of
// stopping the command (SIGTTIN, a background group's read) and the runner with it for ever.
// The runner then ends by itself and leaves nothing.
TEST_P(SuiteRunners, OnATerminalACommandThatReadsItEndsByItself) {
    const fs::path noted = dir_ / "home";
    OnATerminal runner({source(GetParam().script).string(), "/bin/bash", "-c",
                        "echo \"$HOME\" >\"$0.part\"; mv \"$0.part\" \"$0\"; read -r line; "
                        "echo \"read: $line\"; exit 6",
                        noted.string()});
    ASSERT_TRUE(runner.started());
    ASSERT_TRUE(eventually([&] { return runner.wait(0ms) || fs::exists(noted); }, 60s))
        << runner.output();
    runner.type("typed words\n");
    const auto status = runner.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the runner did not end\n" << runner.output();
    EXPECT_EQ(*status, 6) << runner.output();
    EXPECT_THAT(runner.output(), HasSubstr("read: typed words"));
    const fs::path home = trimmed(read_text(noted));
    ASSERT_FALSE(home.empty());
    EXPECT_FALSE(fs::exists(home.parent_path())) << "left: " << home.parent_path();
    EXPECT_TRUE(none_left_with("HOME=" + home.string()))
        << "still running with the runner's home: " << processes_with("HOME=" + home.string())[0];
}

INSTANTIATE_TEST_SUITE_P(
    EachRunner, SuiteRunners,
    ::testing::Values(
        Runner{"tests/run_with_keyring.sh",
               "echo -n kept | secret-tool store --label=t kv test && secret-tool lookup kv test"},
        Runner{"tests/run_with_display.sh", "xprop -root _NET_SUPPORTING_WM_CHECK"},
        Runner{"tests/run_with_sound.sh", "pactl info"}),
    [](const auto& runner) {
        const std::string name = fs::path(runner.param.script).stem().string();
        return name.substr(name.find_last_of('_') + 1);
    });

// The runner whose keyrings stay in a folder of the caller's: its daemon ends with its session.
TEST(SuiteRunnerWithAKeyringHome, ItsDaemonEndsWithTheSession) {
    TempDir dir;
    for (const char* mode : {"unlocked", "locked"}) {
        Child runner(
            {source("tests/run_with_keyring_home.sh").string(), (dir / "keyrings").string(), mode,
             "bash", "-c", "secret-tool search --all kv test >/dev/null; exit 5"},
            {}, dir.path());
        ASSERT_TRUE(runner.started());
        ASSERT_EQ(runner.wait(120s), 5) << mode << "\n" << runner.output();
        EXPECT_TRUE(none_left_with("HOME=" + (dir / "keyrings" / "home").string())) << mode;
    }
    EXPECT_TRUE(fs::exists(dir / "keyrings" / "data" / "keyrings" / "login.keyring"));
}

// The pid files that a run killed hard (SIGKILL, a power cut) left in the kept folder name pids
// that may belong to any process by now: the next run's clean-up leaves such a process alone,
// whether the file notes a pid alone (an older runner's) or a pid with another start time.
TEST(SuiteRunnerWithAKeyringHome, AStalePidFileLeavesAnUnrelatedProcessAlone) {
    TempDir dir;
    Child bystander({"/bin/sleep", "120"}, {}, dir.path());
    ASSERT_TRUE(bystander.started());
    const fs::path pids = dir / "keyrings" / "run" / "pids";
    fs::create_directories(pids);
    const std::string pid = std::to_string(bystander.pid());
    std::ofstream(pids / "xvfb") << pid << "\n";
    std::ofstream(pids / "openbox") << pid << " 1\n";
    Child runner({source("tests/run_with_keyring_home.sh").string(), (dir / "keyrings").string(),
                  "unlocked", "bash", "-c", "exit 5"},
                 {}, dir.path());
    ASSERT_TRUE(runner.started());
    ASSERT_EQ(runner.wait(120s), 5) << runner.output();
    EXPECT_FALSE(bystander.wait(500ms).has_value())
        << "the runner ended a process it never started";
    EXPECT_FALSE(fs::exists(pids / "xvfb"));
    EXPECT_FALSE(fs::exists(pids / "openbox"));
}

// Every suite that CTest runs through a runner has the run's mark from its start, so that the
// servers the runner starts before the test program carry it too.
TEST(SuiteMarks, EverySuiteRunThroughARunnerCarriesTheRunsMark) {
    auto listed = platform::run_captured(
        {"/usr/bin/env", "ctest", "--test-dir", KV_BUILD_DIR, "--show-only=json-v1"}, 60s);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_TRUE(listed->status.success()) << listed->err;
    const auto tests = nlohmann::json::parse(listed->out).at("tests");
    int runners = 0;
    for (const auto& test : tests) {
        if (!test.contains("command")) continue;
        bool through_runner = false;
        for (const auto& word : test["command"])
            through_runner = through_runner ||
                             word.get<std::string>().find("/tests/run_with_") != std::string::npos;
        if (!through_runner) continue;
        ++runners;
        bool marked = false;
        for (const auto& property : test.value("properties", nlohmann::json::array()))
            if (property.value("name", "") == "ENVIRONMENT")
                for (const auto& entry : property["value"])
                    marked = marked || entry == std::string("KV_TEST_SUITE=") + KV_BUILD_DIR;
        EXPECT_TRUE(marked) << test["name"];
    }
    EXPECT_GE(runners, 2);
}

// The watch after the run, around a build folder, temporary folder and data folder of its own.
class SuiteWatch : public ::testing::Test {
  protected:
    SuiteWatch() {
        fs::create_directories(build_);
        fs::create_directories(tmp_);
    }
    int watch(const std::string& action, std::string* output = nullptr) {
        Child run({"/bin/bash", source("scripts/suite-watch.sh").string(), action, build_.string()},
                  {{"TMPDIR", tmp_.string()},
                   {"HOME", (dir_ / "home").string()},
                   {"XDG_DATA_HOME", (dir_ / "data").string()},
                   {"KV_TEST_SUITE", std::nullopt}},
                  dir_.path());
        const auto status = run.wait(60s);
        if (output) *output = run.output();
        return status.value_or(-1);
    }
    fs::path home_for(const fs::path& build, const std::string& name) {
        const fs::path home = tmp_ / name;
        fs::create_directories(home / "home");
        std::ofstream(home / "suite") << build.string() << "\n";
        return home;
    }
    TempDir dir_;
    fs::path build_ = fs::canonical(dir_.path()) / "build";
    fs::path tmp_ = dir_ / "tmp";
};

TEST_F(SuiteWatch, FailsOnAMarkedServerOrHomeThatOutlivedTheRun) {
    ASSERT_EQ(watch("begin"), 0);
    std::string output;
    EXPECT_EQ(watch("end", &output), 0) << output;

    ASSERT_EQ(watch("begin"), 0);
    const fs::path suite_home = home_for(build_, "kv-suite-home-abc123");
    const fs::path test_home = home_for(build_, "kv-test-home-def456");
    const fs::path other = home_for(dir_ / "another-build", "kv-suite-home-ghi789");
    Child server({"/bin/sleep", "60"}, {{"KV_TEST_SUITE", build_.string()}}, dir_.path());
    ASSERT_TRUE(server.started());
    EXPECT_EQ(watch("end", &output), 1);
    EXPECT_THAT(output, HasSubstr(suite_home.string()));
    EXPECT_THAT(output, HasSubstr(test_home.string()));
    EXPECT_THAT(output, HasSubstr("/bin/sleep 60"));
    EXPECT_FALSE(fs::exists(suite_home));
    EXPECT_FALSE(fs::exists(test_home));
    EXPECT_TRUE(fs::exists(other)) << "another build folder's run is not this one's";
    EXPECT_TRUE(server.wait(5s).has_value()) << "the watch ends what it found";
}

TEST_F(SuiteWatch, AHomeLeftByAnEarlierRunGoesAtTheNextStart) {
    const fs::path old_home = home_for(build_, "kv-suite-home-old123");
    std::string output;
    EXPECT_EQ(watch("begin", &output), 0);
    EXPECT_FALSE(fs::exists(old_home));
    EXPECT_EQ(watch("end", &output), 0) << output;
}

// The account's home folder as the system knows it.
fs::path account_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? fs::weakly_canonical(entry->pw_dir) : fs::path();
}

bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || folder == "/") return false;
    auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// Nothing in the test's own folders is a link into the account's home; the programs that `make
// deps` put into the account's data folder are there as copies of their own.
TEST(TestFolders, HoldNoLinkIntoTheAccountsFolders) {
    const fs::path home = account_home();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        ASSERT_TRUE(value && *value) << name;
        ASSERT_FALSE(inside(fs::weakly_canonical(value), home)) << name << " is " << value;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(value, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) continue;
            const fs::path target = fs::weakly_canonical(it->path());
            EXPECT_FALSE(inside(target, home)) << it->path() << " links to " << target;
        }
    }
    const fs::path own = fs::path(std::getenv("XDG_DATA_HOME")) / "com.kovalune.desktop";
    const fs::path account = home / ".local/share/com.kovalune.desktop";
    for (const char* program : {"llama/llama-server", "whisper/whisper-cli"}) {
        std::error_code ec;
        if (!fs::is_regular_file(account / program, ec)) continue;
        EXPECT_FALSE(fs::is_symlink(own / program)) << program;
        EXPECT_TRUE(fs::is_regular_file(own / program)) << program;
        EXPECT_EQ(fs::file_size(own / program, ec), fs::file_size(account / program)) << program;
        EXPECT_NE(fs::equivalent(own / program, account / program, ec), true) << program;
    }
}

}  // namespace
}  // namespace kv::testing
