#include "engine/loop_wait.h"

#include <thread>

#include "base/unicode.h"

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

bool is_transient_error(std::string_view error) {
    for (std::string_view marker : {"status code 5", "Network Error", "Unexpected EOF", "timed out",
                                    "status code 429", "Could not reach"})
        if (error.find(marker) != std::string_view::npos) return true;
    return base::to_lower(error).find("rate limit") != std::string::npos;
}

}  // namespace kv::engine
