#include "sync/org_cleanup.h"

#include "state/app_state.h"
#include "sync/sync_cycle.h"
#include "sync/sync_status.h"

namespace kv::sync {

void forget_org_tables(state::AppState& state, bool keep_outbox) {
    (void)base::lock(state.store)->clear_sync_state();
    if (!keep_outbox) (void)base::lock(state.store)->clear_outbox();
    (void)base::lock(state.store)->clear_org_memory();
    (void)base::lock(state.store)->set_setting(kPullSinceKey, "");
    (void)base::lock(state.store)->set_setting(kReconciledAtKey, "0");
    (void)base::lock(state.store)->set_setting(kExtrasKey, "");
    (void)base::lock(state.store)->set_setting(kHeadKey, "");
}

void reset_status() {
    *base::lock(current_status()) = SyncStatus{};
}

}  // namespace kv::sync
