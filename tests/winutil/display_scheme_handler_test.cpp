// Links of the kovalune scheme opened the desktop's way, with the real xdg-open of xdg-utils,
// while the program runs (headless, its host journal showing what it emits) on the test display:
// xdg-open takes the handler from the user's mimeapps.list. Every XDG folder is a fresh one, so
// that the only handlers are those of the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "capture/display_support.h"
#include "support/program_machine.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::kProgram;
using testing::Machine;
using testing::read_text;

constexpr const char* kRegistered = "INFO  deep links: kovalune links now open ";

class DisplayDeepLinks : public ::testing::Test {
  protected:
    std::map<std::string, std::optional<std::string>> env() const {
        auto env = m_.env();
        env["XDG_CONFIG_HOME"] = (m_.dir / "config").string();
        env["XDG_DATA_DIRS"] = (m_.dir / "system-data").string();
        env["XDG_CONFIG_DIRS"] = (m_.dir / "system-config").string();
        env["XDG_CURRENT_DESKTOP"] = std::nullopt;  // xdg-open's own lookup, no desktop's
        env["FAKE_XDG_OPEN_LOG"] = (m_.dir / "other-handler.jsonl").string();
        return env;
    }
    std::unique_ptr<Child> start() const {
        return std::make_unique<Child>(
            std::vector<std::string>{kProgram, "--headless", "--host-journal",
                                     m_.journal().string()},
            env(), m_.dir.path());
    }
    // Runs a desktop tool with the test's folders; its exit status and output.
    std::pair<std::optional<int>, std::string> run(std::vector<std::string> argv) const {
        argv[0] = testing::on_path(argv[0]);
        Child child(argv, env(), m_.dir.path());
        auto status = child.wait(10s);
        return {status, child.output()};
    }
    // Whether the program's `nth` start (from 1) has gone past the deep-link step: capture
    // starts after it.
    bool capturing_after_start(size_t nth) const {
        auto lines = m_.messages();
        auto line = lines.begin();
        for (size_t seen = 0; seen < nth; ++seen) {
            line = std::find(seen ? line + 1 : line, lines.end(), "INFO  Kovalune 0.5.6 starting");
            if (line == lines.end()) return false;
        }
        return std::any_of(line, lines.end(), [](const std::string& l) {
            return l.starts_with("INFO  capture: alive");
        });
    }
    size_t registrations() const {
        auto lines = m_.messages();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with(kRegistered); }));
    }
    // The payloads of the "pill-preview" events that the program emitted.
    std::vector<std::string> previews() const {
        std::vector<std::string> out;
        for (const auto& e : m_.journal_of("emit"))
            if (e["event"] == "pill-preview") out.push_back(e["payload"].dump());
        return out;
    }
    fs::path mimeapps() const { return m_.dir / "config/mimeapps.list"; }
    fs::path user_entry() const {
        return m_.dir / "data/applications/com.kovalune.desktop.desktop";
    }

    Machine m_;
};

TEST_F(DisplayDeepLinks, ALinkOpenedWithXdgOpenReachesTheRunningProgram) {
    KV_NEEDS_TEST_DISPLAY();
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/kovalune"}).second, "");

    auto program = start();
    ASSERT_TRUE(eventually([&] { return registrations() == 1; }, 20s))
        << m_.log() << program->output();
    EXPECT_EQ(read_text(mimeapps()),
              "[Default Applications]\nx-scheme-handler/kovalune=com.kovalune.desktop.desktop;\n");
    EXPECT_NE(read_text(user_entry()).find("\nExec=" + kProgram + " %u\n"), std::string::npos)
        << read_text(user_entry());
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/kovalune"}).second,
              "com.kovalune.desktop.desktop\n");

    // xdg-open starts the registered entry, a second launch, which hands the link over.
    auto opened = run({"xdg-open", "kovalune://preview-pill?state=peek"});
    EXPECT_EQ(opened.first, 0) << opened.second;
    ASSERT_TRUE(eventually([&] { return !previews().empty(); }, 10s)) << m_.log();
    EXPECT_EQ(previews(), std::vector<std::string>{R"({"scene":"peek","placement":"","drag":""})"});
    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(10s), 0) << program->output();

    // The next start finds its own entry and registers nothing again.
    auto again = start();
    ASSERT_TRUE(eventually([&] { return capturing_after_start(2); }, 20s)) << m_.log();
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait(10s), 0) << again->output();
    EXPECT_EQ(registrations(), 1u) << m_.log();
}

TEST_F(DisplayDeepLinks, AHandlerThatTheUsersMimeappsListNamesIsLeftAsItIs) {
    KV_NEEDS_TEST_DISPLAY();
    // The user's choice: another program (the stand-in that writes down what it was given).
    fs::create_directories(m_.dir / "data/applications");
    std::ofstream(m_.dir / "data/applications/other-links.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec="
        << testing::tool_path("fake_xdg_open").string()
        << " %u\nMimeType=x-scheme-handler/kovalune;\n";
    const std::string chosen =
        "[Default Applications]\nx-scheme-handler/kovalune=other-links.desktop;\n";
    fs::create_directories(mimeapps().parent_path());
    std::ofstream(mimeapps()) << chosen;

    auto program = start();
    ASSERT_TRUE(eventually([&] { return capturing_after_start(1); }, 20s))
        << m_.log() << program->output();
    EXPECT_EQ(read_text(mimeapps()), chosen);
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_EQ(registrations(), 0u) << m_.log();

    auto opened = run({"xdg-open", "kovalune://preview-pill?state=peek"});
    EXPECT_EQ(opened.first, 0) << opened.second;
    EXPECT_EQ(read_text(m_.dir / "other-handler.jsonl"),
              "[\"kovalune://preview-pill?state=peek\"]\n");
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(10s), 0) << program->output();
}

}  // namespace
}  // namespace kv::winutil
