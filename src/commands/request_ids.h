// Request ids of the commands whose answers arrive later as "ask-token" and "ask-done" events
// (ask, ask_screen, and the profile and recap requests): one counter for the process, from 1,
// so that no two requests of a run share an id. Any thread; lock-free.
#pragma once

#include <cstdint>

namespace kv::commands {

// The next id: the counter's value, which then moves on by one.
[[nodiscard]] uint64_t next_request_id();

}  // namespace kv::commands
