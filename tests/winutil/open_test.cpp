#include "winutil/open.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/fake_opener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

using testing::FakeOpener;

void touch(const fs::path& p, mode_t mode = 0644) {
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
}

TEST(OpenPath, RefusesWhatXdgOpenWouldRunOrCannotBeAFile) {
    TempDir dir;
    touch(dir / "tool", 0755);
    touch(dir / "launcher.desktop");
    touch(dir / "Launcher.DESKTOP");
    fs::create_symlink(dir / "tool", dir / "notes.pdf");
    ::mkfifo((dir / "pipe").c_str(), 0600);
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"notes.pdf", "only web addresses and the full path of a file or folder can be opened"},
        {"file:///etc/passwd",
         "only web addresses and the full path of a file or folder can be opened"},
        {"javascript:alert(1)",
         "only web addresses and the full path of a file or folder can be opened"},
        {"http://example.com",
         "only web addresses and the full path of a file or folder can be opened"},
        {"", "only web addresses and the full path of a file or folder can be opened"},
        {(dir / "missing.txt").string(),
         "there is no file or folder at " + (dir / "missing.txt").string()},
        {(dir / "tool").string(), "programs and desktop entries are not opened"},
        {(dir / "notes.pdf").string(), "programs and desktop entries are not opened"},
        {(dir / "launcher.desktop").string(), "programs and desktop entries are not opened"},
        {(dir / "Launcher.DESKTOP").string(), "programs and desktop entries are not opened"},
        {(dir / "pipe").string(), "only files and folders can be opened"},
        // The kernel's own files: regular to stat, but a process's memory and its streams.
        {"/proc/self/mem", "only files and folders can be opened"},
        {"/dev/stdout", "only files and folders can be opened"},
        {"/proc/self/fd/0", "only files and folders can be opened"},
        {"/sys/kernel", "only files and folders can be opened"},
    };
    FakeOpener opener;
    for (const auto& c : cases) {
        auto opened = shell_open(c.text);
        ASSERT_FALSE(opened) << c.text;
        EXPECT_EQ(opened.error(), c.error) << c.text;
    }
    EXPECT_TRUE(opener.calls().empty());
}

TEST(OpenPath, HandsXdgOpenThePathAsOneArgument) {
    TempDir dir;
    // A name that a shell would split and expand.
    fs::path odd = dir / "a b; $(touch pwned) 'q'.txt";
    touch(odd);
    fs::create_directory(dir / "folder");
    FakeOpener opener;
    ASSERT_TRUE(shell_open(odd.string()));
    ASSERT_TRUE(open_path((dir / "folder").string()));
    ASSERT_TRUE(shell_open("https://example.com/a b?c=d&e"));
    auto calls = opener.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::vector<std::string>{fs::canonical(odd).string()});
    EXPECT_EQ(calls[1], std::vector<std::string>{fs::canonical(dir / "folder").string()});
    EXPECT_EQ(calls[2], std::vector<std::string>{"https://example.com/a b?c=d&e"});
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(OpenPath, NotionPathsOpenThePageAddress) {
    FakeOpener opener;
    ASSERT_TRUE(open_path("notion://1a2b-3c4d-5e6f"));
    ASSERT_TRUE(reveal_in_explorer("notion://ab-cd"));
    auto calls = opener.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"https://www.notion.so/1a2b3c4d5e6f"});
    EXPECT_EQ(calls[1], std::vector<std::string>{"https://www.notion.so/abcd"});
}

TEST(OpenPath, ReportsXdgOpensFailure) {
    TempDir dir;
    touch(dir / "a.txt");
    {
        FakeOpener opener(4);
        auto opened = shell_open((dir / "a.txt").string());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "This computer could not open that (4)");
    }
    {
        ScopedEnv env("PATH", dir.path().string());
        auto opened = shell_open((dir / "a.txt").string());
        ASSERT_FALSE(opened);
        EXPECT_EQ(
            opened.error(),
            "This computer could not open that (cannot start xdg-open: No such file or directory)");
    }
}

// A session bus of the test's own, optionally with the stand-in file manager on it.
class PrivateBus {
  public:
    PrivateBus() {
        daemon_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + (dir_ / "bus").string()},
            std::map<std::string, std::optional<std::string>>{}, dir_.path());
        testing::eventually([&] { return fs::exists(dir_ / "bus"); }, std::chrono::seconds(5));
        env_.set("DBUS_SESSION_BUS_ADDRESS", address());
    }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
    void start_file_manager() {
        manager_.emplace(
            std::vector<std::string>{(fs::path(KV_BUILD_DIR) / "fake_file_manager").string(),
                                     (dir_ / "shown").string(), (dir_ / "ready").string()},
            std::map<std::string, std::optional<std::string>>{
                {"DBUS_SESSION_BUS_ADDRESS", address()}},
            dir_.path());
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir_ / "ready"); },
                                        std::chrono::seconds(5)));
    }
    std::string shown() const { return testing::read_text(dir_ / "shown"); }

  private:
    TempDir dir_;
    std::optional<testing::Child> daemon_;
    std::optional<testing::Child> manager_;
    ScopedEnv env_;
};

TEST(Reveal, ThroughTheFileManagerElseTheFolder) {
    TempDir dir;
    fs::path file = dir / "report 1.txt";
    touch(file);
    PrivateBus bus;
    FakeOpener opener;

    // No file manager on the bus: the folder opens.
    ASSERT_TRUE(reveal_in_explorer(file.string()));
    ASSERT_EQ(opener.calls().size(), 1u);
    EXPECT_EQ(opener.calls()[0], std::vector<std::string>{fs::canonical(dir.path()).string()});

    // With one, it shows the file and xdg-open is not started.
    bus.start_file_manager();
    ASSERT_TRUE(reveal_in_explorer(file.string()));
    // The file manager writes down what it was asked to show a moment after it answers.
    const std::string expected = "ShowItems file://" + dir.path().string() + "/report%201.txt\n";
    testing::eventually([&] { return bus.shown() == expected; }, std::chrono::seconds(5));
    EXPECT_EQ(bus.shown(), expected);
    EXPECT_EQ(opener.calls().size(), 1u);

    auto relative = reveal_in_explorer("report 1.txt");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "only the full path of a file or folder can be shown");
}

TEST(Reveal, RefusesWhatCannotBeOpenedEither) {
    TempDir dir;
    ::mkfifo((dir / "pipe").c_str(), 0600);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(dir / "missing.txt").string(),
         "there is no file or folder at " + (dir / "missing.txt").string()},
        {(dir / "pipe").string(), "only files and folders can be shown"},
        {socket_path, "only files and folders can be shown"},
        {"/dev/null", "only files and folders can be shown"},
        {"/proc/self/mem", "only files and folders can be shown"},
    };
    FakeOpener opener;
    for (const auto& c : cases) {
        auto shown = reveal_in_explorer(c.path);
        ASSERT_FALSE(shown) << c.path;
        EXPECT_EQ(shown.error(), c.error) << c.path;
    }
    // Not even the folder was opened for any of them.
    EXPECT_TRUE(opener.calls().empty());
    ::close(sock);
}

TEST(Reveal, WithoutASessionBusOpensTheFolder) {
    TempDir dir;
    touch(dir / "a.txt");
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    FakeOpener opener;
    ASSERT_TRUE(reveal_in_explorer((dir / "a.txt").string()));
    ASSERT_EQ(opener.calls().size(), 1u);
    EXPECT_EQ(opener.calls()[0], std::vector<std::string>{fs::canonical(dir.path()).string()});
}

}  // namespace
}  // namespace kv::winutil
