// The start-up steps that finish what an earlier run left to do with the stored data: the
// clean-up a forget or a wipe owed when the program stopped (commands/made_files.h), run right
// after the database opens and before anything else writes; and the one-time sweeps of older
// databases for secrets (store/memory_sweep.h), the memories' and the activities' titles and
// addresses, run before the memory engine starts. Main thread, with the Store in hand before
// it is shared. Failures are logged and start-up goes on (the next start tries again).
#pragma once

#include <filesystem>

#include "store/store.h"

namespace kv::app {

// One log line for what was done; the clearing of the file goes on the clean-up lane.
void finish_owed_cleanup_at_start(store::Store& store, const std::filesystem::path& data_dir);

// The memories, then the activities' titles and addresses through capture's own cleaning of a
// new activity's (capture::copy_activity_key).
void sweep_stored_secrets(store::Store& store);

}  // namespace kv::app
