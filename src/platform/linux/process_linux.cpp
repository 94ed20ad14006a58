// Linux processes: posix_spawn (safe in a threaded program), waitpid, and /proc.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "base/stop.h"
#include "platform/process.h"

extern char** environ;

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string errno_text(int error) {
    return std::strerror(error);
}

ExitStatus from_wait_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

// The child's environment: ours, with the given names replaced or added.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> merged;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        if (merged.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
    }
    for (const auto& [name, value] : extra) {
        if (merged.insert_or_assign(name, value).second) order.push_back(name);
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& name : order) out.push_back(name + "=" + merged[name]);
    return out;
}

int open_null(int flags) {
    return ::open("/dev/null", flags | O_CLOEXEC);
}

// Reads a file of /proc whole; empty when it cannot be read.
std::string read_small_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string ExitStatus::describe() const {
    if (signal != 0) {
        const char* name = sigabbrev_np(signal);
        return name ? fmt::format("signal: {} (SIG{})", signal, name)
                    : fmt::format("signal: {}", signal);
    }
    return fmt::format("exit code: {}", code);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (running()) kill();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    if (running()) kill();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (pid_ <= 0) return fail("no process");
    if (status_) return status_;
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got < 0) return fail(errno_text(errno));
    if (got == 0) return std::optional<ExitStatus>();
    status_ = from_wait_status(status);
    return status_;
}

Result<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto status = KV_TRY(try_wait());
        if (status) return *status;
        if (Clock::now() >= deadline) return fail("timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<ExitStatus> Child::wait() {
    if (pid_ <= 0) return fail("no process");
    if (status_) return *status_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(errno_text(errno));
    status_ = from_wait_status(status);
    return *status_;
}

void Child::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (wait_for(grace)) return;
    kill();
}

void Child::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    status_ = got == pid_ ? from_wait_status(status) : ExitStatus{0, SIGKILL};
}

Result<Child> spawn(const SpawnOptions& options) {
    if (options.argv.empty()) return fail("no program given");
    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    auto wanted = [](int fd, bool input) {
        return fd == -1 ? open_null(input ? O_RDONLY : O_WRONLY) : -1;
    };
    int null_in = wanted(options.stdin_fd, true);
    int null_out = (options.stdout_fd == -1 || options.stderr_fd == -1) ? wanted(-1, false) : -1;
    auto stream = [](int given, int null_fd, int own) {
        return given == kInheritStream ? own : given == -1 ? null_fd : given;
    };
    int in = stream(options.stdin_fd, null_in, 0);
    int out = stream(options.stdout_fd, null_out, 1);
    int err = stream(options.stderr_fd, null_out, 2);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out != 1) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err != 2) posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Whatever this process has open (sockets, the database) stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                  (options.own_process_group ? POSIX_SPAWN_SETPGROUP : 0)));

    pid_t pid = -1;
    int rc = options.search_path
                 ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                 : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (null_in >= 0) ::close(null_in);
    if (null_out >= 0) ::close(null_out);
    if (rc != 0) return fail(errno_text(rc));
    return Child(pid);
}

Result<Captured> run_captured(const std::vector<std::string>& argv,
                              std::chrono::milliseconds limit) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail(errno_text(e));
    }
    SpawnOptions options;
    options.argv = argv;
    options.stdout_fd = out_pipe[1];
    options.stderr_fd = err_pipe[1];
    auto child = spawn(options);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!child) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(child.error());
    }
    Captured captured;
    auto deadline = Clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&captured.out, &captured.err};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The program's stop ends the wait as its time-out does: the helper is killed.
        if (left.count() <= 0 || base::stop_requested()) {
            captured.timed_out = true;
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (captured.timed_out) {
        child->kill();
        captured.status = child->try_wait().value_or(std::nullopt).value_or(ExitStatus{0, SIGKILL});
        return captured;
    }
    // Both streams closed: the answer is whole and the program is ending. Its end may come
    // after the deadline (a helper that tidies up after answering); killing it then would
    // throw a finished answer away.
    auto status = child->wait();
    if (!status) return fail(status.error());
    captured.status = *status;
    return captured;
}

std::vector<ProcessInfo> processes_with_exe(const fs::path& exe) {
    std::vector<ProcessInfo> found;
    std::error_code ec;
    fs::path wanted = fs::weakly_canonical(exe, ec);
    if (ec) wanted = exe;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        std::string target = fs::read_symlink(entry.path() / "exe", link_error).string();
        if (link_error) continue;  // another user's process, a kernel thread, or gone
        // A program file replaced while it runs reads as "path (deleted)".
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
        if (fs::path(target) != wanted) continue;
        ProcessInfo info;
        info.pid = static_cast<pid_t>(std::stol(name));
        std::string cmdline = read_small_file(entry.path() / "cmdline");
        for (size_t start = 0; start < cmdline.size();) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            info.argv.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        found.push_back(std::move(info));
    }
    return found;
}

bool kill_process(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

std::optional<fs::path> own_executable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

}  // namespace kv::platform
