#include "sync/outbox_filter.h"

namespace kv::sync {

OutboxKey outbox_key(const store::OutboxEntry& entry) {
    return OutboxKey{entry.kind, entry.item_id, entry.op};
}

bool outbox_entry_unsettled(const SettledSet& settled, const store::OutboxEntry& entry) {
    return !settled.contains(outbox_key(entry));
}

}  // namespace kv::sync
