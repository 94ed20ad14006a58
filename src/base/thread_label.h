// Names of the program's threads, as the log and the lock routine report them.
// Each thread sets its own name once, when it starts; reading it is safe from any thread
// for that thread's own name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

namespace kv::base {

// Gives the calling thread its name (also shown by the system, cut to 15 bytes).
void set_thread_name(std::string name);

// The calling thread's name as it was given, "main" for the process's main thread,
// nothing for a thread that was never named.
[[nodiscard]] std::optional<std::string> thread_name();

// The calling thread's name, or "unnamed thread".
[[nodiscard]] std::string thread_label();

// Starts a named thread. Fails (with the system's reason) when the thread cannot start.
[[nodiscard]] Result<std::thread> spawn_thread(std::string name, std::function<void()> body);

}  // namespace kv::base
