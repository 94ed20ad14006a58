// Running the outside readers of documents (pdftotext, the text converter, the OCR helper):
// an argument vector, no shell, no input, standard error dropped, in a process group of its
// own that is killed whole when the tool overruns its time-out or writes more than its output
// cap, so that a hung or endless tool (and whatever it started) never outlives the call. No
// document is ever parsed in the process that holds the database.
//
// Stateless; any thread. The caller blocks until the tool ends or is killed, and holds no
// lock meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kv::files {

inline constexpr std::size_t kToolOutputCap = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kToolTimeout{60'000};
inline constexpr std::chrono::milliseconds kOcrTimeout{300'000};

struct ToolRun {
    std::string out;  // standard output, at most the cap
    int exit_code = -1;
    bool finished = false;  // ended on its own (neither killed nor started in vain)
};

// Runs argv[0] (looked up on PATH when it holds no "/"). None when it cannot be started.
// With `own_group` false the tool stays in the caller's group: a helper program that runs
// tools of its own uses that, so that killing the helper's group ends them all.
[[nodiscard]] std::optional<ToolRun> run_tool(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout,
                                              std::size_t output_cap = kToolOutputCap,
                                              bool own_group = true);

// The output of a tool that ended with 0; none otherwise.
[[nodiscard]] std::optional<std::string> tool_output(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds timeout);

}  // namespace kv::files
