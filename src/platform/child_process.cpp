#include "platform/child_process.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/stop.h"
#include "platform/process.h"

namespace kv::platform {

Result<ChildExit> run_child(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout) {
    if (argv.empty() || argv[0].empty())
        return fail(ErrorKind::not_started, "cannot start a program without a name");
    const std::string& program = argv[0];
    SpawnOptions options;
    options.argv = argv;
    options.search_path = true;
    options.stdout_fd = kInheritStream;
    options.stderr_fd = kInheritStream;
    auto child = spawn(options);
    if (!child)
        return fail(ErrorKind::not_started,
                    fmt::format("cannot start {}: {}", program, child.error()));
    // Waited for in short steps: the program's stop kills the child at once instead of
    // holding the exit for the whole time-out.
    constexpr std::chrono::milliseconds kStep{50};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Result<ExitStatus> exit = fail("timed out");
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        exit = child->wait_for(std::clamp(left, std::chrono::milliseconds(0), kStep));
        if (exit || left <= kStep) break;
        if (base::stop_requested()) {
            child->kill();
            return fail(ErrorKind::stopped,
                        fmt::format("{} was stopped: the program is ending", program));
        }
    }
    if (!exit) {
        child->kill();
        return fail(fmt::format("{} was stopped after {} ms", program, timeout.count()));
    }
    if (exit->signal != 0) return fail(fmt::format("{} ended by signal {}", program, exit->signal));
    return ChildExit{exit->code};
}

}  // namespace kv::platform
