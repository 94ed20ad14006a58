// Linux processes: fork and exec on one long-lived thread, waitpid, and /proc.
//
// Every child asks the kernel for SIGTERM when its parent goes (PR_SET_PDEATHSIG), so that a
// helper or a model server never outlives a program that was killed. The trap: the kernel
// sends that signal when the *thread* that forked ends, not the process. A model server
// started from a command's short-lived thread would be stopped the moment that command
// returned. So no caller forks on its own thread: one thread ("spawner"), started at the
// first spawn and never ended, forks every child and hands its pid back; it ends only with
// the process (exit, a kill, or an exec of a new program image), and then so do the children.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "base/stop.h"
#include "base/thread_label.h"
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

// The child's environment: ours, with the given names replaced or added and the unset ones
// left out.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra,
    const std::vector<std::string>& unset) {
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
    for (const auto& name : order)
        if (std::find(unset.begin(), unset.end(), name) == unset.end())
            out.push_back(name + "=" + merged[name]);
    return out;
}

int open_null(int flags) {
    return ::open("/dev/null", flags | O_CLOEXEC);
}

// One child to start: everything the forked child needs is made before the fork, since the
// child may call nothing that allocates or takes a lock.
struct Launch {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<std::string> candidates;  // the program's paths to try, in order
    std::vector<const char*> paths;       // the same, for the child
    int in = 0, out = 1, err = 2;
    bool own_group = false;
};

// The paths tried for `program`, in order: itself when it names a folder (or no search is
// wanted), else each folder of PATH ("/bin:/usr/bin" when there is none), as execvp does.
std::vector<std::string> program_candidates(const std::string& program, bool search_path) {
    if (!search_path || program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (;;) {
        auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return out;
}

// In the forked child: only async-signal-safe calls from here to the exec, since another thread
// of the parent may have held a lock (malloc's, say) at the moment of the fork. A failed exec
// writes its errno to `report` for the parent to read.
[[noreturn]] void become_program(const Launch& launch, pid_t parent, int report) {
    // Asked for first, then checked: a parent that died before the request was made left
    // this child to another parent already, and no signal would ever come.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    if (launch.own_group) ::setpgid(0, 0);
    if (launch.in != 0) ::dup2(launch.in, 0);
    if (launch.out != 1) ::dup2(launch.out, 1);
    if (launch.err != 2) ::dup2(launch.err, 2);
    // Whatever this process has open (sockets, the database) stays out of the program; the
    // report pipe closes with the exec like the rest.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
        ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    }
    // The spawner thread blocks every signal, so none has run a handler of the parent's in
    // this copy; the program starts with the default handlers and nothing blocked.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = ENOENT;
    for (const char* path : launch.paths) {
        ::execve(path, launch.argv.data(), launch.envp.data());
        if (errno == EACCES) {
            error = EACCES;  // kept, as execvp does, while a later folder may still hold it
        } else if (errno != ENOENT && errno != ENOTDIR) {
            error = errno;
            break;
        }
    }
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

Result<pid_t> fork_and_exec(const Launch& launch) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
    const pid_t parent = ::getpid();
    // _Fork runs no fork handlers: none of the libraries' (which may take locks, or do work
    // the child would throw away) and not malloc's, whose locks the child never needs.
    const pid_t pid = ::_Fork();
    if (pid < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(errno_text(error));
    }
    if (pid == 0) become_program(launch, parent, report[1]);
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof error)) return pid;  // the exec closed the pipe
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(errno_text(error));
}

struct SpawnJob {
    const Launch* launch = nullptr;
    Result<pid_t> pid = fail("not started");
    std::promise<void> done;
};

// The spawner thread: jobs arrive as pointers through a pipe (one write each, well under
// PIPE_BUF, so they never mix), and each caller waits for its own job's answer.
void serve_spawns(int jobs) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
        SpawnJob* job = nullptr;
        ssize_t n = ::read(jobs, &job, sizeof job);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof job)) return;
        job->pid = fork_and_exec(*job->launch);
        job->done.set_value();
    }
}

// The write end of the spawner's pipe, the thread started at the first call; -1 when it could
// not be started. The thread is never joined and its pipe never closed: it must outlive every
// child, and nothing of it is destroyed at exit while it waits.
int spawner_pipe() {
    static const int fd = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        auto thread = base::spawn_thread("spawner", [jobs = fds[0]] { serve_spawns(jobs); });
        if (!thread) {
            ::close(fds[0]);
            ::close(fds[1]);
            return -1;
        }
        thread->detach();
        return fds[1];
    }();
    return fd;
}

Result<pid_t> start_on_spawner(const Launch& launch) {
    const int jobs = spawner_pipe();
    // Without the thread (the system refused one) the child is forked here: its death signal
    // then follows this thread.
    if (jobs < 0) return fork_and_exec(launch);
    SpawnJob job;
    job.launch = &launch;
    std::future<void> done = job.done.get_future();
    SpawnJob* sent = &job;
    ssize_t n;
    do {
        n = ::write(jobs, &sent, sizeof sent);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof sent)) return fork_and_exec(launch);
    done.wait();
    return std::move(job.pid);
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
    Launch launch;
    for (const auto& a : options.argv) launch.argv.push_back(const_cast<char*>(a.c_str()));
    launch.argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(options.env, options.unset_env);
    for (auto& e : env) launch.envp.push_back(e.data());
    launch.envp.push_back(nullptr);
    launch.candidates = program_candidates(options.argv[0], options.search_path);
    for (const auto& c : launch.candidates) launch.paths.push_back(c.c_str());

    auto wanted = [](int fd, bool input) {
        return fd == -1 ? open_null(input ? O_RDONLY : O_WRONLY) : -1;
    };
    int null_in = wanted(options.stdin_fd, true);
    int null_out = (options.stdout_fd == -1 || options.stderr_fd == -1) ? wanted(-1, false) : -1;
    auto stream = [](int given, int null_fd, int own) {
        return given == kInheritStream ? own : given == -1 ? null_fd : given;
    };
    launch.in = stream(options.stdin_fd, null_in, 0);
    launch.out = stream(options.stdout_fd, null_out, 1);
    launch.err = stream(options.stderr_fd, null_out, 2);
    launch.own_group = options.own_process_group;

    Result<pid_t> pid = start_on_spawner(launch);
    if (null_in >= 0) ::close(null_in);
    if (null_out >= 0) ::close(null_out);
    if (!pid) return fail(pid.error());
    return Child(*pid);
}

namespace {

// Whether the run must end now: its deadline has passed (`timed_out`) or the program's stop was
// asked (`stopped` as well).
bool cut_short(Clock::time_point deadline, Captured& captured) {
    if (base::stop_requested()) {
        captured.timed_out = captured.stopped = true;
        return true;
    }
    if (Clock::now() >= deadline) {
        captured.timed_out = true;
        return true;
    }
    return false;
}

// The wait of one poll: up to 50 ms, never past the deadline.
int poll_slice(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
}

// After standard output has closed: what the program still writes to its error stream until
// that stream closes or the program ends (then what is already waiting, up to a bound, since
// a child left behind may keep writing), or the run is cut short. The stream is closed
// afterwards.
void read_until_ended(Child& child, pollfd& err, std::string& sink, Clock::time_point deadline,
                      Captured& captured) {
    constexpr size_t kAfterEndBytes = 64 * 1024;
    char buffer[4096];
    bool ended = false;
    size_t after_end = 0;
    while (err.fd >= 0) {
        if (!ended) ended = child.try_wait().value_or(std::nullopt).has_value();
        if (ended && after_end >= kAfterEndBytes) break;
        if (!ended && cut_short(deadline, captured)) break;
        int ready = ::poll(&err, 1, ended ? 0 : poll_slice(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (ended || ready < 0) break;
            continue;
        }
        ssize_t n = ::read(err.fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
            if (ended) after_end += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (err.fd >= 0) ::close(err.fd);
    err.fd = -1;
}

}  // namespace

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
    // One deadline for the whole run: the reading, and the wait for the end once standard
    // output has closed. The program's stop ends the run as its deadline does.
    const auto deadline = Clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&captured.out, &captured.err};
    char buffer[4096];
    // The answer is whole once standard output closes. The error stream may stay open far
    // longer: a child the program started inherits it and outlives the program.
    while (fds[0].fd >= 0) {
        if (cut_short(deadline, captured)) break;
        int ready = ::poll(fds, 2, poll_slice(deadline));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    captured.answered = !captured.timed_out;
    if (captured.answered) read_until_ended(*child, fds[1], captured.err, deadline, captured);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Standard output closed: the program is ending, and its end is waited for until the
    // same deadline (a helper that tidies up after answering has that long).
    while (!captured.timed_out) {
        auto status = child->try_wait();
        if (!status) return fail(status.error());
        if (*status) {
            captured.status = **status;
            return captured;
        }
        if (cut_short(deadline, captured)) break;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::clamp(poll_slice(deadline), 1, 5)));
    }
    child->kill();
    captured.status = child->try_wait().value_or(std::nullopt).value_or(ExitStatus{0, SIGKILL});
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
