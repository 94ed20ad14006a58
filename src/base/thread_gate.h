// The gate of the threads that start-up gives the shared application state: the capture loop,
// the clipboard watcher, the memory engine and its one-time metering sweep.
//
// Such a thread holds the state only weakly and takes it for one cycle or pass at a time
// (`enter`), so a state that goes away (the end of a test's program) ends it at its next
// wake-up. Once the loop has ended (`close_thread_gates`, and at the latest when the process
// exits), no new cycle or pass starts and the ones under way are waited for, seven seconds at
// most, so that none still uses the host or the log while they are torn down. A thread never
// holds the gate while it sleeps between cycles.
//
// Gates are opened on the main thread during start-up; `enter` runs on the gated threads;
// `close_thread_gates` on the main thread once the event loop has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace kv::base {

// The cycles and passes under way of the threads of one start.
struct ThreadGate {
    std::atomic<bool> closed{false};
    std::atomic<int> inside{0};
};

// A new open gate, closed with every other one by `close_thread_gates`.
[[nodiscard]] std::shared_ptr<ThreadGate> open_thread_gate();

// Closes every gate opened so far and waits (seven seconds, or `limit`) for the cycles under
// way; false when one was still under way at the end of the wait.
bool close_thread_gates();
bool close_thread_gates(std::chrono::milliseconds limit);

// The values of one cycle, made by `make` from the state, holding the state and the gate
// while the caller keeps the pointer; null once the state is gone or the gate closed.
template <class Shared, class State, class Make>
std::shared_ptr<const Shared> enter(const std::shared_ptr<ThreadGate>& gate,
                                    const std::weak_ptr<State>& weak, Make make) {
    gate->inside.fetch_add(1);
    auto s = gate->closed.load() ? nullptr : weak.lock();
    if (!s) {
        gate->inside.fetch_sub(1);
        return nullptr;
    }
    // The state goes before the gate is left: this cycle may be its last holder.
    return std::shared_ptr<const Shared>(new Shared(make(*s)), [s, gate](const Shared* p) mutable {
        delete p;
        s.reset();
        gate->inside.fetch_sub(1);
    });
}

}  // namespace kv::base
