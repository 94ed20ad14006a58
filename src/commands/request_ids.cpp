#include "commands/request_ids.h"

#include <atomic>

namespace kv::commands {
namespace {

std::atomic<uint64_t> next_id{1};

}  // namespace

uint64_t next_request_id() {
    return next_id.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kv::commands
