// The kovalune program itself, as a child process: on a display it comes up with its three
// windows and ends in order on SIGTERM; without one it says why and runs headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/desktop_probe.h"
#include "support/temp_dir.h"
#include "support/x_probe.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// The program with its own data and runtime folders; `display` none leaves DISPLAY unset.
class Program {
  public:
    Program(const testing::TempDir& dir, std::optional<std::string> display) {
        // Started as the program starts its helpers, so that it ends with the test binary.
        platform::SpawnOptions options;
        options.argv = {std::string(KV_BUILD_DIR) + "/kovalune"};
        if (display) {
            options.env.emplace_back("DISPLAY", *display);
        } else {
            options.unset_env.push_back("DISPLAY");
        }
        options.env.emplace_back("XDG_DATA_HOME", (dir.path() / "data").string());
        options.env.emplace_back("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        // Its links' handler goes here.
        options.env.emplace_back("XDG_CONFIG_HOME", (dir.path() / "config").string());
        std::filesystem::create_directories(dir.path() / "run");
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);

        stderr_path_ = dir.path() / "stderr.txt";
        log_path_ = dir.path() / "data" / "com.kovalune.desktop" / "kovalune.log";
        const int err =
            ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.stderr_fd = err;
        if (err >= 0) {
            if (auto child = platform::spawn(options)) process_ = std::move(*child);
            ::close(err);
        }
    }

    [[nodiscard]] bool started() const { return process_.pid() > 0; }
    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    std::string log() const { return read(log_path_); }
    std::string errors() const { return read(stderr_path_); }

    // Sends SIGTERM and answers the exit status (-1 when it did not end in time or by a signal).
    int stop() {
        ::kill(pid(), SIGTERM);
        return wait(10s);
    }

    // The exit status once it has ended by itself (-1 when it did not end in time or by a signal).
    int wait(std::chrono::milliseconds limit) {
        auto status = process_.wait_for(limit);
        return status && status->signal == 0 ? status->code : -1;
    }

  private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::Child process_;  // killed when dropped while it still runs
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

// A start that stops on the database is shown on the desktop: a dialog with the sentence; once
// the user closes it, the program ends with the code of a refused start.
TEST(DisplayProgram, ARefusedStartShowsItsSentenceInADialog) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::TempDir dir;
    // An emptied database whose key is not in the keyring: the start stops there.
    std::filesystem::create_directories(dir.path() / "data" / "com.kovalune.desktop");
    std::ofstream(dir.path() / "data" / "com.kovalune.desktop" / "memory.db").flush();
    Program program(dir, std::string(display));
    ASSERT_TRUE(program.started());
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    std::optional<::Window> dialog;
    ASSERT_TRUE(testing::eventually(
        [&] {
            dialog = x.find_titled("Kovalune could not start");
            return dialog && x.viewable(*dialog);
        },
        30s))
        << program.log();
    x.ask_to_close(*dialog);
    EXPECT_EQ(program.wait(10s), 1) << program.log();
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
