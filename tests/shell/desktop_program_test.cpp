// The kovalune program itself, as a child process: on a display it comes up with its three
// windows and ends in order on SIGTERM; without one it says why and runs headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/desktop_probe.h"
#include "support/temp_dir.h"
#include "support/x_probe.h"

extern char** environ;

namespace kv {
namespace {

using namespace std::chrono_literals;

// The program with its own data and runtime folders; `display` none leaves DISPLAY unset.
class Program {
  public:
    Program(const testing::TempDir& dir, std::optional<std::string> display) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env.erase("DISPLAY");
        if (display) env["DISPLAY"] = *display;
        env["XDG_DATA_HOME"] = (dir.path() / "data").string();
        env["XDG_RUNTIME_DIR"] = (dir.path() / "run").string();
        env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();  // its links' handler goes here
        std::filesystem::create_directories(dir.path() / "run");
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
        std::vector<std::string> entries;
        for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);

        stderr_path_ = dir.path() / "stderr.txt";
        log_path_ = dir.path() / "data" / "com.kovalune.desktop" / "kovalune.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string program = std::string(KV_BUILD_DIR) + "/kovalune";
        char* argv[] = {program.data(), nullptr};
        started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (started_ && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    std::string log() const { return read(log_path_); }
    std::string errors() const { return read(stderr_path_); }

    // Sends SIGTERM and answers the exit status (-1 when it did not end in time or by a signal).
    int stop() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    bool started_ = false;
    bool ended_ = false;
    std::filesystem::path stderr_path_;
    std::filesystem::path log_path_;
};

bool has_title(testing::XProbe& x, std::string_view title) {
    for (const auto& t : x.all_titles())
        if (t == title) return true;
    return false;
}

TEST(DisplayProgram, ComesUpWithItsWindowsAndEndsInOrderOnSigterm) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::TempDir dir;
    Program program(dir, std::string(display));
    ASSERT_TRUE(program.started());
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    EXPECT_TRUE(testing::eventually(
        [&] {
            return has_title(x, "Kovalune") && has_title(x, "Kovalune Recall") &&
                   has_title(x, "Kovalune Notch");
        },
        30s));
    EXPECT_TRUE(testing::eventually(
        [&] { return program.log().find("notch: shown at") != std::string::npos; }, 30s));
    EXPECT_EQ(program.stop(), 0);
    std::string log = program.log();
    for (const char* line : {"INFO  Kovalune 0.5.6 starting", "INFO  recall hotkey: Ctrl+Alt+Space",
                             "INFO  dictation hotkey: Ctrl+Alt+Shift+Space",
                             "INFO  exit requested (code None)", "INFO  exiting"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(KeyringDesktopFallback, WithoutADisplayItRunsHeadlessAndSaysWhy) {
    testing::TempDir dir;
    Program program(dir, std::nullopt);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(testing::eventually(
        [&] { return program.log().find("starting") != std::string::npos; }, 30s));
    // Without a display it has not loaded the desktop module to find that out.
    EXPECT_EQ(testing::mapped_desktop_libraries(program.pid()), std::set<std::string>{});
    EXPECT_EQ(program.stop(), 0);
    EXPECT_NE(program.errors().find(
                  "kovalune: DISPLAY is not set, so there is no X display to open; running "
                  "headless, without windows or tray (as with --headless)"),
              std::string::npos)
        << program.errors();
    EXPECT_NE(program.log().find("WARN  desktop: DISPLAY is not set, so there is no X display to "
                                 "open; running headless, without windows or tray"),
              std::string::npos)
        << program.log();
}

// The program in the build folder loads the module beside it, every symbol bound, before it
// can find that the display does not answer.
TEST(DesktopModule, TheProgramLoadsItsModuleBeforeItOpensTheDisplay) {
    testing::TempDir dir;
    const std::string display = testing::display_without_server();
    Program program(dir, display);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(testing::eventually(
        [&] { return program.errors().find("running headless") != std::string::npos; }, 30s))
        << program.errors();
    EXPECT_NE(program.errors().find("kovalune: cannot open the X display " + display +
                                    "; running headless, without windows or tray"),
              std::string::npos)
        << program.errors();
}

}  // namespace
}  // namespace kv
