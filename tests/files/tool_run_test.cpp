// The outside readers' runner with real child processes: output and exit codes, a tool that
// hangs (it and what it started are killed with its group), endless output stopped at the cap,
// a program that does not exist.
#include "files/tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie waiting for its reaper: either way no longer running.
bool running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST(ToolRun, OutputAndExitCodes) {
    auto ok = files::run_tool({"printf", "a\\nb"}, 10s);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->finished);
    EXPECT_EQ(ok->exit_code, 0);
    EXPECT_EQ(ok->out, "a\nb");
    EXPECT_EQ(files::tool_output({"printf", "x"}, 10s), "x");
    EXPECT_FALSE(files::tool_output({"false"}, 10s));
    EXPECT_FALSE(files::run_tool({"/nonexistent/kovalune-reader"}, 10s));
    EXPECT_FALSE(files::run_tool({}, 10s));
}

TEST(ToolRun, AHungToolIsKilledWithWhatItStarted) {
    testing::TempDir dir;
    const fs::path script = dir / "hang.sh";
    const fs::path pid_file = dir / "child.pid";
    std::ofstream(script) << "#!/bin/sh\nsleep 100 &\necho $! > '" << pid_file.string()
                          << "'\necho partial\nwait\n";
    fs::permissions(script, fs::perms::owner_all);
    auto run = files::run_tool({script.string()}, 500ms);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->finished);
    EXPECT_EQ(run->out, "partial\n");
    std::string pid;
    std::ifstream(pid_file) >> pid;
    ASSERT_FALSE(pid.empty());
    for (int i = 0; i < 200 && running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(files::tool_output({script.string()}, 300ms));
}

TEST(ToolRun, EndlessOutputStopsAtTheCap) {
    auto run = files::run_tool({"yes", "page"}, 60s, 1 << 20);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->finished);
    EXPECT_EQ(run->out.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace kv
