#include "base/stop.h"

namespace kv::base {
namespace {

std::atomic<bool> stopping{false};

}  // namespace

void request_stop() {
    stopping.store(true);
}

bool stop_requested() {
    return stopping.load(std::memory_order_relaxed);
}

const std::atomic<bool>& stop_flag() {
    return stopping;
}

void clear_stop_for_tests() {
    stopping.store(false);
}

}  // namespace kv::base
