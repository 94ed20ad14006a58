// The program's own command line. Only a first copy reads its options; everything else on
// the line (a second launch's "--page tasks", "--ask ...", links of the program's scheme) is
// kept as it came, because a running copy receives the whole list.
//
//   kovalune [--headless] [--host-journal FILE] [--host-calls FILE] [--version] [--help] [ARG...]
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kv::app {

struct CommandLine {
    bool headless = false;  // run with the headless host
    std::optional<std::filesystem::path>
        host_journal;  // headless: every host call, one JSON line each
    // headless: command calls to deliver, appended to this file one JSON line each
    std::optional<std::filesystem::path> host_calls;
    bool version = false;
    bool help = false;
    std::vector<std::string> args;  // the whole list, the program's path first
};

[[nodiscard]] Result<CommandLine> parse_command_line(int argc, const char* const* argv);

[[nodiscard]] std::string usage_text();

}  // namespace kv::app
