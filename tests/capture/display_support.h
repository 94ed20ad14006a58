// For the suites that need a display (named DisplayCapture*): CTest runs them on the private
// X display of tests/run_with_display.sh (Xvfb with openbox, in a D-Bus session of its own,
// where the accessibility bus starts on demand); without a display they skip. Small X clients
// of our own stand for the programs in front; xdotool activates and retitles them, xclip
// fills the clipboard, so run them on no display of your own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/process.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::testing {

inline bool on_test_display() {
    return std::getenv("DISPLAY") != nullptr;
}

#define KV_NEEDS_TEST_DISPLAY()                                               \
    do {                                                                      \
        if (!::kv::testing::on_test_display())                                \
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)"; \
    } while (0)

// A program on PATH (xdotool, xclip), as a full path.
inline std::string on_path(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (size_t at = 0; at <= path.size();) {
        size_t end = std::min(path.find(':', at), path.size());
        std::filesystem::path candidate = std::filesystem::path(path.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    return name;
}

// Runs a program from PATH to its end; its standard output, or the failure.
inline std::string run_tool(std::vector<std::string> argv) {
    argv[0] = on_path(argv[0]);
    auto ran = platform::run_captured(argv, std::chrono::seconds(10));
    EXPECT_TRUE(ran) << argv[0] << ": " << (ran ? "" : ran.error());
    if (!ran) return {};
    EXPECT_TRUE(ran->status.success()) << argv[0] << ": " << ran->err;
    return ran->out;
}

inline std::filesystem::path tool_path(const std::string& name) {
    return std::filesystem::path(KV_BUILD_DIR) / name;
}

// One of our X clients (tools/kv_x11_window, tools/kv_gtk_window, or a copy of one given by its
// full path): started, waited for until its window is mapped, killed at the end.
class XClient {
  public:
    XClient(const std::string& tool, std::vector<std::string> args) {
        const std::filesystem::path program = std::filesystem::path(tool).is_absolute()
                                                  ? std::filesystem::path(tool)
                                                  : tool_path(tool);
        std::vector<std::string> argv{program.string(), (dir_ / "ready").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<Child>(argv, std::map<std::string, std::optional<std::string>>{},
                                         dir_.path());
        bool ready =
            eventually([&] { return !read_text(dir_ / "ready").empty() || !child_->running(); },
                       std::chrono::seconds(15));
        std::string id = read_text(dir_ / "ready");
        EXPECT_TRUE(ready && !id.empty())
            << tool << " did not show its window: " << child_->output();
        if (!id.empty()) window_ = std::stoull(id);
    }

    [[nodiscard]] platform::WindowId window() const { return window_; }
    [[nodiscard]] pid_t pid() const { return child_->pid(); }

    // Makes it the active window and waits until the window manager says so.
    void activate() const {
        run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window_)});
    }
    void retitle(const std::string& title) const {
        run_tool({"xdotool", "set_window", "--name", title, std::to_string(window_)});
    }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    platform::WindowId window_ = 0;
};

}  // namespace kv::testing
