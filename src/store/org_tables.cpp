// Emptying what belongs to one organisation membership: the push state, the outbox and the
// organisation memory. The ledger of what left the device stays.
#include "store/store.h"

namespace kv::store {

Status SyncStore::clear_sync_state() {
    return db_.exec("DELETE FROM sync_state");
}

Status SyncStore::clear_outbox() {
    return db_.exec("DELETE FROM sync_outbox");
}

Status SyncStore::clear_org_memory() {
    return db_.exec("DELETE FROM org_memory");
}

}  // namespace kv::store
