// SIGTERM and SIGINT as requests to end the program in order, instead of ending it on the
// spot. `block_stop_signals` must run first thing in `main`, before any thread starts, so
// that every thread inherits the blocked mask; a `StopSignalWatcher` then receives them on
// its own thread "signals" and calls its callback there. Child processes get the default
// mask back (platform/child_process.h).
//
// Some libraries start threads of their own with every signal unblocked (JavaScriptCore's,
// inside the web views), and the kernel hands a process signal to any thread that does not
// block it. So the two signals also get a handler, which passes them to the watcher through a
// pipe; without it such a thread would take the default action and end the process on the
// spot.
#pragma once

#include <functional>
#include <thread>

#include "base/result.h"

namespace kv::app {

void block_stop_signals();

// Whether SIGTERM or SIGINT came while no watcher was reading them (after `stop`): pending on
// the blocked mask, or passed to the handler by a thread that does not block them. Reads what
// the handler passed on.
[[nodiscard]] bool stop_signal_pending();

class StopSignalWatcher {
  public:
    StopSignalWatcher() = default;
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
    ~StopSignalWatcher();

    // Starts watching; `on_signal` gets the signal's number, once per signal received.
    [[nodiscard]] Status start(std::function<void(int)> on_signal);
    void stop();

  private:
    int signal_fd_ = -1;
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace kv::app
