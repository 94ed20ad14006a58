// What the test programs that a crash test starts say: a line on standard output as soon as it
// is true (the test reads it while the program runs), an error on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace kv::tools {

// Writes the error to standard error and answers the exit code of a failure.
inline int failed(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

// Writes the line to standard output at once.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace kv::tools
