#include "sync/sync_request.h"

#include <algorithm>

namespace kv::sync {

base::Guarded<std::optional<int64_t>>& sync_requested_at() {
    static auto* due = new base::Guarded<std::optional<int64_t>>();
    return *due;
}

int64_t request_sync_soon(int64_t now) {
    const int64_t wanted = std::max<int64_t>(now, 0) + kSyncSoonMs;
    auto due = base::lock(sync_requested_at());
    if (!*due || **due > wanted) *due = wanted;
    return **due;
}

}  // namespace kv::sync
