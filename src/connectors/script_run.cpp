#include "connectors/script_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kv::connectors {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the child has exited, seen without reaping it, so that its group can still be
// killed while its number belongs to it.
bool exited(const platform::Child& child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == child.pid();
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

enum class Drain { Open, Closed, Overflow };

// Reads what the descriptor holds now into `out`.
Drain drain(int fd, std::string& out, size_t cap) {
    char buffer[65'536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() + static_cast<size_t>(n) > cap) return Drain::Overflow;
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return Drain::Closed;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? Drain::Open : Drain::Closed;
    }
}

}  // namespace

Result<ScriptOutput> run_script(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const ScriptLimits& limits) {
    const std::string command = argv.empty() ? std::string() : argv.front();
    Pipe out_pipe;
    Pipe err_pipe;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(fmt::format("could not run {}: no pipe", command));
    out_pipe.read = fds[0];
    out_pipe.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(fmt::format("could not run {}: no pipe", command));
    err_pipe.read = fds[0];
    err_pipe.write = fds[1];

    platform::SpawnOptions options;
    options.argv = argv;
    options.search_path = true;
    options.env = env;
    options.stdout_fd = out_pipe.write;
    options.stderr_fd = err_pipe.write;
    options.own_process_group = true;
    auto child = platform::spawn(options);
    ::close(std::exchange(out_pipe.write, -1));
    ::close(std::exchange(err_pipe.write, -1));
    if (!child) return fail(fmt::format("could not run {}: {}", command, child.error()));
    ::fcntl(out_pipe.read, F_SETFL, O_NONBLOCK);
    ::fcntl(err_pipe.read, F_SETFL, O_NONBLOCK);

    const auto kill_all = [&] {
        ::kill(-child->pid(), SIGKILL);
        child->kill();
    };
    ScriptOutput output;
    const auto deadline = Clock::now() + limits.timeout;
    bool out_open = true;
    bool err_open = true;
    while (true) {
        const bool ended = exited(*child);
        for (auto [fd, text, open] : {std::tuple{out_pipe.read, &output.out, &out_open},
                                      std::tuple{err_pipe.read, &output.err, &err_open}}) {
            if (!*open) continue;
            const Drain state = drain(fd, *text, limits.output_cap);
            if (state == Drain::Overflow) {
                kill_all();
                return fail(
                    fmt::format("script output is larger than {} MiB", limits.output_cap >> 20));
            }
            *open = state == Drain::Open;
        }
        // Ended, or both streams closed: what is left is gathered, the rest of the group ends.
        if (ended || (!out_open && !err_open)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill_all();
            return fail(fmt::format(
                "script did not finish within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count()));
        }
        pollfd ready[2] = {{out_open ? out_pipe.read : -1, POLLIN, 0},
                           {err_open ? err_pipe.read : -1, POLLIN, 0}};
        (void)::poll(ready, 2, static_cast<int>(std::min<long long>(left, 20)));
    }
    while (!exited(*child)) {
        if (Clock::now() >= deadline) {
            kill_all();
            return fail(fmt::format(
                "script did not finish within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count()));
        }
        ::usleep(2'000);
    }
    ::kill(-child->pid(), SIGKILL);  // nothing it started outlives it
    auto status = child->try_wait();
    if (!status) return fail(fmt::format("could not run {}: {}", command, status.error()));
    if (*status) output.status = **status;
    return output;
}

}  // namespace kv::connectors
