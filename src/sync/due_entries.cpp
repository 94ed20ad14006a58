#include "sync/due_entries.h"

namespace kv::sync {

std::vector<store::OutboxEntry> due_entries(const std::vector<store::OutboxEntry>& outbox,
                                            bool manual, int64_t now) {
    std::vector<store::OutboxEntry> due;
    for (const auto& entry : outbox) {
        if (due.size() == kMaxDueEntries) break;
        if (manual || entry.next_at <= now) due.push_back(entry);
    }
    return due;
}

}  // namespace kv::sync
