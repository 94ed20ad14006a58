// Real browsers on the test display, for the DisplayBrowsers suites and the browser-reading
// benchmark (which includes this file by its path): Debian's firefox-esr and chromium, started
// through their launchers on PATH as a user starts them, each with a fresh profile folder, showing
// pages of tools/kv_page_server on 127.0.0.1. Each browser runs in a process group of its own,
// killed whole when the object goes away. A browser that is not installed is skipped (`make deps`
// installs both).
//
// Chromium is given the flags that keep it off the network (the test machine has none) and,
// only when the tests run as root, --no-sandbox, which it needs then; nothing else, and
// nothing that would make its text readable: that is the program's own work.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/child.h"
#include "../support/temp_dir.h"
#include "platform/desktop_windows.h"

namespace kv::testing {

struct BrowserKind {
    std::string name;        // for test names: "firefox_esr", "chromium"
    std::string launcher;    // what a user starts
    std::string executable;  // what runs, as /proc/PID/exe names it
};

inline const BrowserKind kFirefoxEsr{"firefox_esr", "/usr/bin/firefox-esr",
                                     "/usr/lib/firefox-esr/firefox-esr"};
inline const BrowserKind kChromium{"chromium", "/usr/bin/chromium", "/usr/lib/chromium/chromium"};

inline bool installed(const BrowserKind& kind) {
    return ::access(kind.launcher.c_str(), X_OK) == 0;
}

// Where the programs of tools/ are: beside the test or benchmark program.
inline std::filesystem::path tools_dir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// tools/kv_page_server on a port of its own.
class PageServer {
  public:
    PageServer() {
        const auto port_file = dir_ / "port";
        child_ = std::make_unique<Child>(
            std::vector<std::string>{(tools_dir() / "kv_page_server").string(), port_file.string()},
            std::map<std::string, std::optional<std::string>>{}, dir_.path());
        for (int i = 0; i < 500 && port_ == 0 && child_->running(); ++i) {
            std::ifstream in(port_file);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT/PATH"
    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// One browser with a fresh profile, its first page in front and the others in tabs behind.
// `with_bars`: as a user's browser meets its first days, with a bar across the top of the
// page: Firefox's notice that it sends data to Mozilla (its data reporting left on) and
// Chromium's infobar for an unsupported command-line flag (--no-sandbox, also when not root).
class Browser {
  public:
    Browser(const BrowserKind& kind, const std::vector<std::string>& pages,
            bool with_bars = false) {
        namespace fs = std::filesystem;
        const fs::path profile = dir_ / "profile";
        fs::create_directories(profile);
        std::vector<std::string> argv{kind.launcher};
        if (kind.launcher.find("firefox") != std::string::npos) {
            // A new profile opens no welcome page of its own and asks nothing.
            std::ofstream prefs(profile / "user.js");
            prefs << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                     "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                     "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                     "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n";
            if (!with_bars)
                prefs << "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n";
            argv.insert(argv.end(),
                        {"--profile", profile.string(), "--no-remote", "--new-instance"});
        } else {
            argv.insert(argv.end(),
                        {"--user-data-dir=" + profile.string(), "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--no-first-run",
                         "--disable-quic"});
            if (::geteuid() == 0 || with_bars) argv.push_back("--no-sandbox");
        }
        argv.insert(argv.end(), pages.begin(), pages.end());
        // The environment of a user's session: no switch that keeps the toolkits' bridge to
        // the accessibility bus off. Its helpers (renderers, content processes) share its
        // process group, which ends with it.
        child_ = std::make_unique<Child>(
            argv, std::map<std::string, std::optional<std::string>>{{"NO_AT_BRIDGE", std::nullopt}},
            dir_.path(), true);
    }

    [[nodiscard]] pid_t pid() const { return child_->pid(); }
    [[nodiscard]] std::string output() const { return child_->output(); }

    // Its top-level window whose title holds `title`, once it shows; 0 when none shows in
    // time.
    platform::WindowId window_titled(
        platform::DesktopWindows& desktop, const std::string& title,
        std::chrono::seconds timeout = std::chrono::seconds(60)) const {
        platform::WindowId found = 0;
        eventually(
            [&] {
                for (platform::WindowId w : desktop.stacking_top_first()) {
                    auto facts = desktop.facts(w);
                    if (facts && facts->pid == pid() && facts->viewable &&
                        facts->title.find(title) != std::string::npos) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
};

}  // namespace kv::testing
