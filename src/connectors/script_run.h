// Running a connector's script: an argument vector (no shell), no input, standard output and
// standard error captured, in a process group of its own that is killed whole when the script
// overruns its time or its output cap, and once it has ended, so that nothing it started
// (a sleeper in the background, say) outlives the run.
//
// Stateless; any thread. The caller blocks until the script ends or is killed, holding no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace kv::connectors {

inline constexpr std::chrono::seconds kScriptTimeout{300};
inline constexpr size_t kOutputCap = 64u << 20;  // bytes of an answer or of a script's output

struct ScriptLimits {
    std::chrono::milliseconds timeout = kScriptTimeout;
    size_t output_cap = kOutputCap;  // standard output and standard error each
};

struct ScriptOutput {
    platform::ExitStatus status;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH when it holds no "/") with `env` added to the environment.
// Fails with "could not run {command}: {reason}", "script did not finish within {n} s" or
// "script output is larger than {n} MiB".
[[nodiscard]] Result<ScriptOutput> run_script(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& env, const ScriptLimits& limits = {});

}  // namespace kv::connectors
