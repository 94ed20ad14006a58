#include "platform/child_process.h"

#include <fmt/format.h>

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
    auto exit = child->wait_for(timeout);
    if (!exit) {
        child->kill();
        return fail(fmt::format("{} was stopped after {} ms", program, timeout.count()));
    }
    if (exit->signal != 0) return fail(fmt::format("{} ended by signal {}", program, exit->signal));
    return ChildExit{exit->code};
}

}  // namespace kv::platform
