// The log lines that the program's background threads write on their own schedule (the
// capture loop, the memory engine and its metering sweep): they may fall anywhere between
// the main loop's lines, so tests that follow the main loop leave them out.
#pragma once

#include <string_view>

namespace kv::testing {

// `message` is the text of a line without its time and level.
inline bool from_background_thread(std::string_view message) {
    for (std::string_view prefix : {"capture: ", "engine: ", "memory engine: ", "insert memory: ",
                                    "runtime: ", "meter: ", "notch-watch: "})
        if (message.starts_with(prefix)) return true;
    return false;
}

}  // namespace kv::testing
