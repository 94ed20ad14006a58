// The kovalune program itself, run as a child process with the headless host. These run in
// the keyring suite: start-up opens the encrypted database with its key in the keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/desktop_probe.h"
#include "support/program_machine.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::kProgram;
using testing::Machine;
using testing::read_text;
using testing::TempDir;

TEST(KeyringProgram, HeadlessStartOnAnEmptyDataFolderAndShutdownOnSigterm) {
    Machine m;
    auto first = m.launch({"--headless", "--host-journal", m.journal().string()});
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first->output();
    std::this_thread::sleep_for(200ms);
    // Without windows it loads nothing of the desktop.
    EXPECT_EQ(testing::mapped_desktop_libraries(first->pid()), std::set<std::string>{});
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(10s), 0) << first->output();

    auto lines = m.main_messages();
    ASSERT_GE(lines.size(), 3u) << m.log();
    EXPECT_EQ(lines.front(), "INFO  Kovalune 0.5.6 starting");
    EXPECT_EQ(lines[lines.size() - 2], "INFO  exit requested (code None)");
    EXPECT_EQ(lines.back(), "INFO  exiting");
    EXPECT_NE(first->output().find("Kovalune 0.5.6 starting"), std::string::npos)
        << "echoed to stderr";

    for (const char* name : {"_README.md", "_example-http.json.txt", "_example-script.json.txt",
                             "_example-mcp.json.txt"})
        EXPECT_TRUE(fs::is_regular_file(m.data() / "connectors" / name)) << name;
    std::string header = read_text(m.data() / "memory.db").substr(0, 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    EXPECT_FALSE(fs::exists(m.dir / "run/com.kovalune.desktop.sock"))
        << "the socket is removed at exit";
    EXPECT_FALSE(fs::exists(m.data() / "meter.jsonl"));
}

TEST(KeyringProgram, ASecondLaunchReachesTheFirstAndEnds) {
    Machine m;
    auto first = m.launch({"--headless", "--host-journal", m.journal().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first->output();

    auto started = std::chrono::steady_clock::now();
    auto second = m.launch({"--page", "tasks"});
    ASSERT_EQ(second->wait(2s), 0) << second->output();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        2s - (std::chrono::steady_clock::now() - started));
    ASSERT_TRUE(eventually([&] { return m.journal_of("emit").size() == 1; }, left))
        << "reached within 2 s";
    EXPECT_EQ(m.journal_of("emit")[0].dump(),
              R"({"op":"emit","event":"navigate","payload":{"page":"tasks","activity":null}})");
    EXPECT_EQ(second->output(), "") << "a second launch writes nothing";

    // A trailing "--page" only brings the main window forward.
    size_t shown = m.journal_of("show_window").size();
    auto bare = m.launch({"--page"});
    ASSERT_EQ(bare->wait(2s), 0);
    ASSERT_TRUE(eventually([&] { return m.journal_of("show_window").size() == shown + 1; }, 2s));
    EXPECT_EQ(m.journal_of("emit").size(), 1u);

    // A link opened while the program runs arrives the same way.
    auto link = m.launch({"kovalune://join?server=https%3A%2F%2Forg.example&token=a+b%2Bc"});
    ASSERT_EQ(link->wait(2s), 0);
    ASSERT_TRUE(eventually([&] { return m.journal_of("emit").size() == 2; }, 2s));
    EXPECT_EQ(m.journal_of("emit")[1]["payload"].dump(),
              R"({"server":"https://org.example","token":"a+b+c"})");

    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(10s), 0);
    EXPECT_EQ(m.main_messages().back(), "INFO  exiting");
}

// Two sessions of one user: a runtime folder each, one data folder.
TEST(KeyringProgram, ACopyOfAnotherSessionOnTheSameDataFolderIsRefused) {
    Machine m;
    fs::create_directories(m.dir / "run2");
    fs::permissions(m.dir / "run2", fs::perms::owner_all, fs::perm_options::replace);
    auto other_session = [&] {
        auto env = m.env();
        env["XDG_RUNTIME_DIR"] = (m.dir / "run2").string();
        return std::make_unique<Child>(std::vector<std::string>{kProgram, "--headless"}, env,
                                       m.dir.path());
    };
    auto starts = [&] {
        size_t n = 0;
        for (const auto& l : m.messages()) n += l == "INFO  Kovalune 0.5.6 starting";
        return n;
    };
    auto first = m.launch({"--headless"});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << first->output();

    auto second = other_session();
    ASSERT_EQ(second->wait(10s), 1) << second->output();
    EXPECT_EQ(second->output(), "kovalune: Kovalune is already running on the data folder " +
                                    m.data().string() + " (process " +
                                    std::to_string(first->pid()) +
                                    "), in another session. Close that copy, then open Kovalune "
                                    "again.\n");
    EXPECT_TRUE(first->running());
    EXPECT_EQ(starts(), 1u) << "the refused copy wrote nothing into the log";

    // Once the first has ended the other session's copy starts on the folder.
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(10s), 0) << first->output();
    auto third = other_session();
    ASSERT_TRUE(eventually([&] { return starts() == 2; }, 10s)) << third->output();
    EXPECT_TRUE(read_text(m.data() / "kovalune.lock")
                    .starts_with(std::to_string(third->pid()) + "\n" + (m.dir / "run2").string()));
    third->signal(SIGTERM);
    ASSERT_EQ(third->wait(10s), 0) << third->output();
}

// A data folder on a file system mounted read-only: the first file the start opens there is
// the folder's lock, and the refusal is the data folder's own sentence.
TEST(KeyringProgram, AReadOnlyDataFolderIsToldWithTheFoldersSentence) {
    Machine m;
    const fs::path disk = m.dir / "data";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    fs::create_directories(m.data());
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    auto start = m.launch({"--headless"});
    ASSERT_EQ(start->wait(10s), 1) << start->output();
    const std::string sentence =
        "Kovalune cannot open its database " + (m.data() / "memory.db").string() + " (the folder " +
        m.data().string() +
        " cannot be written: give your user the right to write there, or free the disk it is "
        "on, then open Kovalune again); the file is kept as it is.";
    EXPECT_NE(start->output().find("kovalune: " + sentence), std::string::npos) << start->output();
}

TEST(KeyringProgram, StartsThatCannotGoOn) {
    Machine m;
    std::ofstream(m.dir / "file") << "not a folder";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"--headless"},
         {{"XDG_DATA_HOME", (m.dir / "file").string()}},
         1,
         "kovalune: cannot create the data folder " +
             (m.dir / "file/com.kovalune.desktop").string() + ": Not a directory\n"},
        {{"--host-journal"}, {}, 2, "kovalune: --host-journal needs a file name\n"},
    };
    for (const auto& c : cases) {
        auto env = m.env();
        for (const auto& [k, v] : c.env) env[k] = v;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kProgram);
        Child child(args, env, m.dir.path());
        ASSERT_EQ(child.wait(10s), c.status) << child.output();
        EXPECT_TRUE(child.output().starts_with(c.output)) << child.output();
    }
}

}  // namespace
}  // namespace kv
