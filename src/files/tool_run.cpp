#include "files/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace kv::files {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the tool (and, in its own group, all it started), then reaps it.
void end_tool(platform::Child& child, bool group) {
    if (group) ::kill(-child.pid(), SIGKILL);
    child.kill();
}

// Whether the tool has exited, seen without reaping it, so that its group can still be killed
// while its number belongs to it.
bool exited(const platform::Child& child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == child.pid();
}

}  // namespace

std::optional<ToolRun> run_tool(const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout, std::size_t output_cap,
                                bool own_group) {
    if (argv.empty()) return std::nullopt;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    platform::SpawnOptions options;
    options.argv = argv;
    options.search_path = true;
    options.stdout_fd = pipe_fds[1];
    options.own_process_group = own_group;
    auto child = platform::spawn(options);
    ::close(pipe_fds[1]);
    if (!child) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    ToolRun run;
    const auto deadline = Clock::now() + timeout;
    bool overran = false;
    char buffer[65'536];
    for (int fd = pipe_fds[0]; fd >= 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            overran = true;
            break;
        }
        pollfd ready_fd{fd, POLLIN, 0};
        const int ready = ::poll(&ready_fd, 1, static_cast<int>(std::min<long long>(left, 1'000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = output_cap - run.out.size();
            run.out.append(buffer, std::min(room, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) > room) {
                overran = true;
                break;
            }
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    if (overran) {
        end_tool(*child, own_group);
        return run;
    }
    // The output is closed: the tool has ended or ends now; wait for it within the time left.
    while (!exited(*child)) {
        if (Clock::now() >= deadline) {
            end_tool(*child, own_group);
            return run;
        }
        ::usleep(2'000);
    }
    if (own_group) ::kill(-child->pid(), SIGKILL);  // nothing it started outlives it
    auto status = child->try_wait();
    if (!status || !*status) return run;
    run.finished = (*status)->signal == 0;
    run.exit_code = run.finished ? (*status)->code : -1;
    return run;
}

std::optional<std::string> tool_output(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) {
    auto run = run_tool(argv, timeout);
    if (!run || !run->finished || run->exit_code != 0) return std::nullopt;
    return std::move(run->out);
}

}  // namespace kv::files
