// Starting a helper program and waiting for it: always with an argument vector (never through
// a shell), with standard input from /dev/null, the default signal mask and handlers (the
// program blocks its stop signals), and a time-out after which the child is killed.
// Stateless; any thread may call it. The calling thread blocks until the child ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace kv::platform {

struct ChildExit {
    int status = 0;  // the exit status, 0 to 255
};

// Runs argv[0] (looked up on PATH when it holds no "/") with `argv` and waits for it.
// Fails with "cannot start {program}: {reason}" (the kind `not_started`), "{program} was stopped
// after {n} ms" (it overran `timeout` and was killed) or "{program} ended by signal {n}".
[[nodiscard]] Result<ChildExit> run_child(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout);

}  // namespace kv::platform
