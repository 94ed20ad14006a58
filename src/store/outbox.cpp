// The organisation outbox (table sync_outbox), as the memory engine's idle wait reads it.
#include "store/outbox_entry.h"
#include "store/store.h"

namespace kv::store {

Result<std::vector<store::OutboxEntry>> SyncStore::outbox_entries() {
    Statement select = KV_TRY(db_.prepare(
        "SELECT kind, item_id, op, hash, attempts, next_at, last_error, body, reason, enqueued_at\n"
        "  FROM sync_outbox ORDER BY next_at, kind, item_id, op"));
    std::vector<store::OutboxEntry> entries;
    while (KV_TRY(select.step())) {
        entries.push_back(store::OutboxEntry{
            .kind = select.text(0),
            .item_id = select.int64(1),
            .op = select.text(2),
            .hash = select.text(3),
            .attempts = select.int64(4),
            .next_at = select.int64(5),
            .last_error = select.text(6),
            .body = select.text(7),
            .reason = select.text(8),
            .enqueued_at = select.int64(9),
        });
    }
    return entries;
}

}  // namespace kv::store
