#include "base/thread_gate.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/lock.h"

namespace kv::base {
namespace {

using namespace std::chrono_literals;

// Every start's gate; never destroyed, since the threads outlive every static object.
Guarded<std::vector<std::shared_ptr<ThreadGate>>>& gates() {
    static auto* all = new Guarded<std::vector<std::shared_ptr<ThreadGate>>>();
    return *all;
}

}  // namespace

std::shared_ptr<ThreadGate> open_thread_gate() {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit([] { (void)close_thread_gates(); }); });
    auto gate = std::make_shared<ThreadGate>();
    lock(gates())->push_back(gate);
    return gate;
}

bool close_thread_gates() {
    // Long enough for a capture cycle that waits on a window reading and on the screenshot
    // helper's time-out; a cycle normally ends within milliseconds. A memory-engine pass in
    // the middle of a model call is given up on: the process ends under it.
    return close_thread_gates(7s);
}

bool close_thread_gates(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<ThreadGate>> closing = std::move(*lock(gates()));
    for (auto& g : closing) g->closed.store(true);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool left = true;
    for (auto& g : closing) {
        while (g->inside.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (g->inside.load() > 0) left = false;
    }
    return left;
}

}  // namespace kv::base
