// What an organisation leaves behind on this computer once it is no longer synced with (the
// person left, the organisation refused the seat, or a join replaced it): its push state,
// organisation records, pull cursor, reconciliation time, extras and head marker; the outbox
// too unless `keep_outbox`. The ledger of what left the device is never touched. Each step
// under its own short Store lock; failures are ignored.
#pragma once

#include "state/fwd.h"

namespace kv::sync {

void forget_org_tables(state::AppState& state, bool keep_outbox);

// The sync status back to how it starts (nothing seated, nothing queued).
void reset_status();

}  // namespace kv::sync
