// A real child process for tests: started with an argument vector and the test's environment
// plus some changes, its standard input from /dev/null, its standard output and error going
// to files. Killed when the object goes away while it still runs; one started in a process
// group of its own (a browser with its helpers) is killed with its whole group.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace kv::testing {

class Child {
  public:
    // `env` changes the environment: a value sets a variable, none removes it.
    Child(std::vector<std::string> argv,
          const std::map<std::string, std::optional<std::string>>& env,
          const std::filesystem::path& output_dir, bool own_group = false)
        : own_group_(own_group),
          out_path_(output_dir / (std::filesystem::path(argv[0]).filename().string() + "-" +
                                  std::to_string(counter()++) + ".out")) {
        // Started as the program starts its helpers, so that it ends with this test binary
        // too (its death signal) when the binary is killed before its clean-up.
        platform::SpawnOptions options;
        options.argv = std::move(argv);
        for (const auto& [k, v] : env) {
            if (v) {
                options.env.emplace_back(k, *v);
            } else {
                options.unset_env.push_back(k);
            }
        }
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.stdout_fd = out;
        options.stderr_fd = out;
        options.own_process_group = own_group;
        if (out >= 0) {
            if (auto started = platform::spawn(options)) process_ = std::move(*started);
            ::close(out);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // The group's other processes may outlive its first one.
        if (own_group_ && pid() > 0) ::kill(-pid(), SIGKILL);
        if (running()) {
            ::kill(pid(), SIGKILL);
            wait(std::chrono::seconds(5));
        }
    }

    [[nodiscard]] bool started() const { return pid() > 0; }
    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    [[nodiscard]] bool running() const { return pid() > 0 && !exit_; }

    void signal(int sig) const {
        if (running()) ::kill(pid(), sig);
    }

    // The exit status (128 + n for a signal), or none when it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        if (exit_) return exit_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto status = process_.try_wait();
            if (!status) return std::nullopt;  // never started
            if (*status) {
                exit_ = (*status)->signal != 0 ? 128 + (*status)->signal : (*status)->code;
                return exit_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // What it wrote to standard output and error so far.
    [[nodiscard]] std::string output() const {
        std::ifstream in(out_path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    bool own_group_ = false;
    std::filesystem::path out_path_;
    platform::Child process_;
    std::optional<int> exit_;
};

// Reads a whole file; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `check` every 5 ms until it holds or `timeout` passes.
template <class F>
bool eventually(F check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kv::testing
