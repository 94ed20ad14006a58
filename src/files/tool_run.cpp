#include "files/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kv::files {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Kills the whole group (or the one process) and reaps it.
int kill_group(pid_t pid, bool group) {
    ::kill(group ? -pid : pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::optional<ToolRun> run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                std::size_t output_cap, bool own_group) {
    if (argv.empty()) return std::nullopt;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        close_fd(pipe_fds[0]);
        close_fd(pipe_fds[1]);
        return std::nullopt;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       (own_group ? POSIX_SPAWN_SETPGROUP : 0)));
    pid_t pid = -1;
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                          : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(pipe_fds[1]);
    close_fd(null_fd);
    if (rc != 0) {
        close_fd(pipe_fds[0]);
        return std::nullopt;
    }

    ToolRun run;
    const auto deadline = Clock::now() + timeout;
    bool overran = false;
    char buffer[65'536];
    while (pipe_fds[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            overran = true;
            break;
        }
        pollfd fd{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1'000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = output_cap - run.out.size();
            run.out.append(buffer, std::min(room, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) > room) {
                overran = true;
                break;
            }
        } else if (n == 0 || errno != EINTR) {
            close_fd(pipe_fds[0]);
        }
    }
    close_fd(pipe_fds[0]);
    if (overran) {
        kill_group(pid, own_group);
        return run;
    }
    // The output is closed: the tool has ended or ends now; wait for it within the time left.
    // Its exit is seen before it is reaped, so that the group (whatever it started) is killed
    // while its number still belongs to it.
    for (;;) {
        siginfo_t info{};
        const int got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (got == 0 && info.si_pid == pid) break;
        if (got < 0 && errno != EINTR) return run;
        if (Clock::now() >= deadline) {
            kill_group(pid, own_group);
            return run;
        }
        ::usleep(2'000);
    }
    const int status = kill_group(pid, own_group);
    run.finished = WIFEXITED(status);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::optional<std::string> tool_output(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    auto run = run_tool(argv, timeout);
    if (!run || !run->finished || run->exit_code != 0) return std::nullopt;
    return std::move(run->out);
}

}  // namespace kv::files
