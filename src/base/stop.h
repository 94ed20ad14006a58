// The program's stop: asked for once (SIGTERM or SIGINT, Quit from the tray or the front end,
// any end of the event loop), it holds until the process ends. Work that can take long looks
// at it between its steps and gives up: an HTTP transfer ends with "stopped", a helper program
// that is waited for is killed, so that no model call, download or helper holds the exit.
//
// Lock-free; any thread, a signal handler included.
#pragma once

#include <atomic>

namespace kv::base {

void request_stop();
[[nodiscard]] bool stop_requested();
// The flag itself, for code that takes an abort flag.
[[nodiscard]] const std::atomic<bool>& stop_flag();

// Tests only: a test that asked for a stop takes it back, so that the next one starts afresh.
void clear_stop_for_tests();

}  // namespace kv::base
