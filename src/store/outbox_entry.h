// One row of the organisation outbox (table sync_outbox): an item waiting to leave, with the
// JSON body that the push sends. (kind, item_id, op) is the row's primary key. A plain value,
// copied freely; it has no JSON form.
#pragma once

#include <cstdint>
#include <string>

namespace kv::store {

struct OutboxEntry {
    std::string kind;
    int64_t item_id = 0;
    std::string op;        // "upsert" (send the item) or "delete" (take it back)
    std::string hash;      // the item's content hash; for a deletion, that of its body
    int64_t attempts = 0;  // failed pushes since the last successful one
    int64_t next_at = 0;   // earliest next send, ms since 1970
    std::string last_error;
    std::string body;
    std::string reason;  // carried into the ledger; empty for deletions
    int64_t enqueued_at = 0;
};

}  // namespace kv::store
