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
    Program(const testing::TempDir& dir, std::optional<std::string> display,
            const std::vector<std::pair<std::string, std::string>>& more_env = {},
            std::string stderr_name = "stderr.txt") {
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
        for (const auto& entry : more_env) options.env.push_back(entry);
        std::filesystem::create_directories(dir.path() / "run");
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);

        stderr_path_ = dir.path() / stderr_name;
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
    // GTK and GLib say nothing of a misuse (a thaw of updates that were never frozen, say).
    EXPECT_EQ(program.errors().find("-CRITICAL **"), std::string::npos) << program.errors();
    std::string log = program.log();
    for (const char* line : {"INFO  Kovalune 0.5.6 starting", "INFO  recall hotkey: Ctrl+Alt+Space",
                             "INFO  dictation hotkey: Ctrl+Alt+Shift+Space",
                             "INFO  exit requested (code None)", "INFO  exiting"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// On a desktop with an X tray (trayer, which takes icons in over XEmbed) the tray's stand-in
// icon comes up without a word from GTK or GLib.
TEST(DisplayProgram, OnADesktopWithAnXTrayItStartsWithoutAWordFromGtk) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    ASSERT_FALSE(x.selection_held("_NET_SYSTEM_TRAY_S0")) << "another tray runs";
    platform::SpawnOptions tray_options;
    tray_options.argv = {"trayer", "--edge",  "top", "--align",  "right", "--widthtype",
                         "pixel",  "--width", "100", "--height", "24"};
    tray_options.search_path = true;
    auto tray = platform::spawn(tray_options);
    ASSERT_TRUE(tray) << "trayer (scripts/install-deps.sh installs it): " << tray.error();
    ASSERT_TRUE(testing::eventually([&] { return x.selection_held("_NET_SYSTEM_TRAY_S0"); }, 10s));

    testing::TempDir dir;
    Program program(dir, std::string(display));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(testing::eventually(
        [&] { return program.log().find("notch: shown at") != std::string::npos; }, 30s))
        << program.log();
    // The tray has taken the icon in by now; what GTK would say of it, it has said.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(program.stop(), 0);
    tray->stop(2s);
    EXPECT_EQ(program.errors().find("-CRITICAL **"), std::string::npos) << program.errors();
    EXPECT_EQ(program.errors().find("-WARNING **"), std::string::npos) << program.errors();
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

// The sentence of the log's error line (empty without one).
std::string refusal_in(const std::string& log) {
    auto at = log.find("ERROR ");
    if (at == std::string::npos) return "";
    std::string line = log.substr(at + 6, log.find('\n', at) - at - 6);
    line.erase(0, line.find_first_not_of(' '));
    return line;
}

// An emptied database whose key is not in the keyring: a start stops there.
void empty_the_database(const testing::TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "data" / "com.kovalune.desktop");
    std::ofstream(dir.path() / "data" / "com.kovalune.desktop" / "memory.db").flush();
}

// The dialog of a refused start once it shows; nothing when it has not within 30 seconds.
std::optional<::Window> shown_refusal(testing::XProbe& x) {
    std::optional<::Window> dialog;
    const bool shown = testing::eventually(
        [&] {
            dialog = x.find_titled("Kovalune could not start");
            return dialog && x.viewable(*dialog);
        },
        30s);
    return shown ? dialog : std::nullopt;
}

// A start that stops on the database is shown on the desktop: a dialog with the sentence, alone
// (the main window comes only after a start that passed); once the user closes it, the program
// ends with the code of a refused start, its sentence in the log.
TEST(DisplayProgram, ARefusedStartShowsItsSentenceInADialog) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::TempDir dir;
    empty_the_database(dir);
    Program program(dir, std::string(display));
    ASSERT_TRUE(program.started());
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    const std::optional<::Window> dialog = shown_refusal(x);
    ASSERT_TRUE(dialog) << program.log();
    // The sentence is in the log while the dialog is up.
    EXPECT_NE(refusal_in(program.log()).find("memory.db"), std::string::npos) << program.log();
    std::optional<::Window> main = x.find_titled("Kovalune");
    EXPECT_FALSE(main && x.viewable(*main)) << "the main window shows behind the dialog";
    x.ask_to_close(*dialog);
    EXPECT_EQ(program.wait(10s), 1) << program.log();
    main = x.find_titled("Kovalune");
    EXPECT_FALSE(main && x.viewable(*main));
}

// "Open the data folder" on a desktop without a file manager: xdg-open falls back to a browser
// and does not return (the stand-in hangs, chattering on its standard error). The refused copy
// ends within moments of the click all the same, nothing of the opener on its standard error;
// and a start made while the dialog is up is not handed to the refused copy (which would
// swallow it: an exit 0 and nothing on screen): it waits for the refused copy to end and then
// comes up on its own, here with the same refusal.
TEST(DisplayProgram, ARefusedStartOpensTheFolderWithoutWaitingAndALaterStartIsTold) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::TempDir dir;
    empty_the_database(dir);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_symlink(std::filesystem::path(KV_BUILD_DIR) / "fake_xdg_open",
                                    dir / "bin" / "xdg-open");
    const std::vector<std::pair<std::string, std::string>> opener = {
        {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"},
        {"FAKE_XDG_OPEN_LOG", (dir / "opened").string()},
        {"FAKE_XDG_OPEN_PID_FILE", (dir / "opener.pid").string()},
        {"FAKE_XDG_OPEN_HANG_S", "120"}};
    Program program(dir, std::string(display), opener);
    ASSERT_TRUE(program.started());
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    const std::optional<::Window> dialog = shown_refusal(x);
    ASSERT_TRUE(dialog) << program.log();

    Program later(dir, std::string(display), opener, "later-stderr.txt");
    ASSERT_TRUE(later.started());
    // Long enough for a hand-over to the refused copy to have ended the later start.
    EXPECT_EQ(later.wait(2s), -1) << "the later start ended at once\n" << later.errors();

    // The dialog's first button, which has the focus, is "Open the data folder".
    auto clicked = platform::run_captured(
        {"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(*dialog), "key", "Return"},
        10s);
    ASSERT_TRUE(clicked && clicked->status.success());
    EXPECT_EQ(program.wait(10s), 1) << "the refused copy waited for its opener\n" << program.log();
    EXPECT_TRUE(
        testing::eventually([&] { return std::filesystem::exists(dir / "opener.pid"); }, 10s));
    std::ifstream pid_file(dir / "opener.pid");
    pid_t opener_pid = 0;
    pid_file >> opener_pid;
    if (opener_pid > 0) ::kill(opener_pid, SIGKILL);
    EXPECT_EQ(program.errors().find("Exiting due to channel error."), std::string::npos)
        << program.errors();

    // The later start takes the place the refused copy left, and is refused in its turn.
    EXPECT_TRUE(testing::eventually(
        [&] {
            auto again = x.find_titled("Kovalune could not start");
            return again && *again != *dialog && x.viewable(*again);
        },
        40s))
        << later.errors();
    EXPECT_EQ(later.stop(), 1) << later.errors();
}

// A stop asked while the refusal is up (SIGTERM from the session's end, say) closes it: the start
// ends as refused, at once, and GTK has nothing to say.
TEST(DisplayProgram, ASigtermWhileTheRefusalIsShownEndsTheStart) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
    testing::TempDir dir;
    empty_the_database(dir);
    Program program(dir, std::string(display));
    ASSERT_TRUE(program.started());
    testing::XProbe x;
    ASSERT_TRUE(x.open());
    ASSERT_TRUE(shown_refusal(x)) << program.log();
    EXPECT_EQ(program.stop(), 1) << program.errors();
    EXPECT_EQ(program.errors().find("-CRITICAL **"), std::string::npos) << program.errors();
}

// The same start with a DISPLAY that names no X server (a stale one, left by ssh or tmux): no
// dialog can be shown, so the start ends as a headless one does, its sentence on standard
// error and in the log.
TEST(KeyringDesktopFallback, ARefusedStartOnADisplayThatIsNotThereSaysItsSentence) {
    testing::TempDir dir;
    empty_the_database(dir);
    const std::string display = testing::display_without_server();
    Program program(dir, display);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(30s), 1) << program.errors();
    EXPECT_NE(program.errors().find("kovalune: cannot open the X display " + display +
                                    "; running headless, without windows or tray"),
              std::string::npos)
        << program.errors();
    const std::string sentence = refusal_in(program.log());
    EXPECT_NE(sentence.find("memory.db"), std::string::npos) << program.log();
    EXPECT_NE(program.errors().find(sentence), std::string::npos) << program.errors();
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
