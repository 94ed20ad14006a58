#include "engine/loop_wait.h"

#include <thread>

namespace kv::engine {

bool wait_or_wake(std::atomic<bool>& wake, std::chrono::milliseconds length,
                  const std::function<void()>& sleep) {
    for (std::chrono::milliseconds waited{0}; waited < length; waited += kWaitSlice) {
        if (wake.exchange(false)) return true;
        if (sleep)
            sleep();
        else
            std::this_thread::sleep_for(kWaitSlice);
    }
    return false;
}

bool is_transient_error(const Error& error) {
    return error.kind() == ErrorKind::transient || error.kind() == ErrorKind::timed_out ||
           error.kind() == ErrorKind::backend;
}

}  // namespace kv::engine
