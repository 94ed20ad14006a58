// The commands that hand something to the desktop, through the dispatcher: links and files to
// the stand-in xdg-open, the autostart entry in a folder of the test's own, and the folder
// picker of the headless host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/command_caller.h"
#include "support/fake_opener.h"
#include "support/scoped_env.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::CommandCaller;

TEST(SystemCommands, OnlyHttpsLinksOfAtMost1999BytesAreOpened) {
    testing::FakeOpener opener;
    CommandCaller program;
    const std::string longest = "https://a.example/" + std::string(1999 - 18, 'p');
    ASSERT_EQ(longest.size(), 1999u);
    const std::string refused = "error: only https links can be opened";
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"https://a.example/?q=1 2", "ok: null"},
        {longest, "ok: null"},
        {longest + "p", refused},
        {"HTTPS://a.example/", refused},
        {"http://a.example/", refused},
        {"https://a.example/it's", refused},
        {"https://a.example/\"x\"", refused},
        {"https://a.example/\nx", refused},
        {"https://a.example/\rx", refused},
        {"https:/", refused},
        {"javascript:alert(1)", refused},
        {"", refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program.call("open_link", {{"url", c.url}}), c.expected) << c.url;
    // Each opened link is xdg-open's one argument, byte for byte.
    EXPECT_EQ(opener.calls(),
              (std::vector<std::vector<std::string>>{{"https://a.example/?q=1 2"}, {longest}}));
    EXPECT_EQ(program.call("open_link", {{"url", 5}}),
              "error: invalid args `url` for command `open_link`: invalid type: integer `5`, "
              "expected a string");
}

TEST(SystemCommands, FilesOpenAndShowThroughTheDesktop) {
    testing::TempDir dir;
    std::ofstream(dir / "report.pdf") << "%PDF";
    testing::FakeOpener opener;
    // No file manager on this bus: reveal opens the folder instead.
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    CommandCaller program;
    const std::string file = (dir / "report.pdf").string();
    EXPECT_EQ(program.call("open_file", {{"path", file}}), "ok: null");
    EXPECT_EQ(program.call("reveal_file", {{"path", file}}), "ok: null");
    EXPECT_EQ(program.call("open_file", {{"path", "notion://ab-cd"}}), "ok: null");
    EXPECT_EQ(program.call("open_file", {{"path", "relative.pdf"}}),
              "error: only web addresses and the full path of a file or folder can be opened");
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{
                                  {file}, {dir.path().string()}, {"https://www.notion.so/abcd"}}));
}

TEST(SystemCommands, OpenFileHandsOnOnlyLinksThatOpenLinkWouldOpen) {
    testing::FakeOpener opener;
    CommandCaller program;
    const std::string refused = "error: only https links can be opened";
    struct Case {
        const char* command;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"open_file", "https://a.example/ok", "ok: null"},
        {"open_file", "https://a.example/\r\n--x", refused},
        {"open_file", "https://a.example/" + std::string(100'000, 'a'), refused},
        {"open_file", "https://a.example/it's", refused},
        {"open_file", "notion://ab\ncd", refused},
        {"open_file", "notion://" + std::string(2'000, 'a'), refused},
        {"reveal_file", "https://a.example/\nx", refused},
        {"reveal_file", "notion://ab\rcd", refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program.call(c.command, {{"path", c.path}}), c.expected)
            << c.command << " " << c.path.substr(0, 40);
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"https://a.example/ok"}}));
}

TEST(SystemCommands, ItsFailureIsTheOpenersSentence) {
    testing::FakeOpener opener(4);
    CommandCaller program;
    EXPECT_EQ(program.call("open_link", {{"url", "https://a.example/"}}),
              "error: This computer could not open that (4)");
}

TEST(SystemCommands, LaunchAtLoginAndTheIndexFolderPicker) {
    testing::TempDir config;
    testing::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    CommandCaller program;
    const auto entry = config / "autostart" / "kovalune.desktop";
    EXPECT_EQ(program.call("set_launch_at_login", {{"enabled", false}}), "ok: false");
    EXPECT_EQ(program.call("set_launch_at_login", {{"enabled", true}}), "ok: true");
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(program.call("set_launch_at_login", {{"enabled", false}}), "ok: false");
    EXPECT_FALSE(std::filesystem::exists(entry));

    // The headless host answers every picker as cancelled.
    EXPECT_EQ(program.call("choose_index_folder"), "ok: null");
    auto picks = program.host().calls_of("pick_folder");
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0]["title"], "Choose a folder Kovalune may read");
}

}  // namespace
}  // namespace kv::commands
