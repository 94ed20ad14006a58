// Child processes and the system's process list.
//
// A child is always started from an argument vector (never through a shell), with its
// standard streams given explicitly, and every wait has a time-out after which the caller
// kills it. `Child` owns its process: dropping a Child that still runs kills it and reaps it,
// so no child outlives its owner by accident. Any thread may start and own children; a
// Child itself belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kv::platform {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int code = 0;
    int signal = 0;  // non-zero when a signal ended the process

    [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
    // "exit code: 1", or "signal: 9 (SIGKILL)".
    [[nodiscard]] std::string describe() const;
};

// A standard stream of the child that is this process's own.
inline constexpr int kInheritStream = -2;

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    bool search_path = false;       // look argv[0] up on PATH when it holds no "/"
    // Added to (or replacing in) the child's copy of this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Left out of the child's copy of this process's environment.
    std::vector<std::string> unset_env;
    // Descriptors for the child's standard streams; -1 gives the null device, kInheritStream
    // this process's own.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Starts the child in a process group of its own (its id is the child's pid), so that
    // the caller can end it with everything it started.
    bool own_process_group = false;
};

class Child {
  public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running() const { return pid_ > 0 && !status_; }

    // The exit status when the process has ended (reaping it), nothing while it runs.
    [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
    // Waits at most `limit`; fails with "timed out" when it still runs.
    [[nodiscard]] Result<ExitStatus> wait_for(std::chrono::milliseconds limit);
    // Waits for the end, however long it takes: only for a process that is known to be ending.
    [[nodiscard]] Result<ExitStatus> wait();
    // Asks the process to end (SIGTERM), waits up to `grace`, then kills it (SIGKILL) and
    // reaps it. Failures are ignored: afterwards the Child no longer runs.
    void stop(std::chrono::milliseconds grace);
    // SIGKILL and reap.
    void kill();

  private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Starts a program. The error is the system's reason ("No such file or directory").
// The child ends with this program: it gets SIGTERM once this process is gone, however it went
// (a kill with SIGKILL included). Our helpers and the model servers end on it; a program that
// ignores it is ended by the next start's clean-up where it has one (the model servers).
// Every child is forked by one long-lived thread of this process, so that a child does not
// end with the (possibly short-lived) thread that asked for it.
[[nodiscard]] Result<Child> spawn(const SpawnOptions& options);

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;  // the program overran and was killed; `out`/`err` hold what came
    bool stopped = false;    // the program's stop ended it (`timed_out` is set as well)
    bool answered = false;   // standard output closed before any cut: `out` is whole
};

// Runs a program with no input and captures its standard output and error, killing it when it
// has not ended within `limit` (`timed_out`, with what came so far) or at once when the
// program's stop is asked (`stopped` too). One deadline holds for the whole run: the reading
// until standard output closes, the error stream read after it until it closes or the program
// ends (a child left behind may hold it), and the wait for the end.
[[nodiscard]] Result<Captured> run_captured(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds limit);

struct ProcessInfo {
    pid_t pid = 0;
    std::vector<std::string> argv;
};

// The processes (of this user; others' cannot be read) whose executable file is `exe`,
// compared after resolving links, with their command lines.
[[nodiscard]] std::vector<ProcessInfo> processes_with_exe(const std::filesystem::path& exe);

// Sends SIGKILL to a process; false when it could not be sent.
bool kill_process(pid_t pid);

// The path of this program's own executable file, when the system tells it.
[[nodiscard]] std::optional<std::filesystem::path> own_executable();

}  // namespace kv::platform
