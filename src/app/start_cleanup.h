// The start-up steps that finish what an earlier run left to do with the stored data: the
// clean-up a forget or a wipe owed when the program stopped (commands/made_files.h), run right
// after the database opens and before anything else writes, on the main thread with the Store
// in hand before it is shared; and the sweeps of older databases for secrets
// (store/memory_sweep.h), the memories' and the activities' titles and addresses, run one batch
// at a time on the "startup" thread (app/startup_thread.h) before the memory engine starts.
// Failures are logged and start-up goes on (the next start tries again).
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/memory_sweep.h"
#include "store/store.h"

namespace kv::app {

// One log line for what was done; the clearing of the file goes on the clean-up lane.
void finish_owed_cleanup_at_start(store::Store& store, const std::filesystem::path& data_dir);

// Whether a sweep is still owed (its marker missing): start-up then holds the memory engine
// back until the sweeps are done. Called under the Store lock.
[[nodiscard]] bool stored_secret_sweeps_owed(store::Store& store);

// An activity's stored title and address cleaned as capture cleans a new activity's
// (capture::copy_activity_key); a secret counts as removed when the cleaning changed more than
// what capture's title tidying alone changes.
[[nodiscard]] store::ActivityCleaning clean_stored_activity(const store::ActivityTexts& stored);

// The memories, then the activities, one batch a step, with one log line for each sweep's
// outcome and one for the first text cut to the cap (its row's id, never its text).
class StoredSecretSweep {
  public:
    // One batch, under the caller's Store lock; false once both are done or one failed.
    bool step(store::Store& store);

  private:
    void tell_cut(const store::SweepBatch& batch, const char* what);
    enum class Stage { Memories, Activities, Done };
    Stage stage_ = Stage::Memories;
    store::SweepCounts counts_;
    int64_t rewritten_ = 0;
    int64_t cut_ = 0;
    int64_t dropped_ = 0;
    bool told_cut_ = false;
};

// Both sweeps to their end under one hold of the caller's lock.
void sweep_stored_secrets(store::Store& store);

}  // namespace kv::app
