#include "app/start_cleanup.h"

#include "base/log.h"
#include "capture/activity_tracking.h"
#include "capture/observation.h"
#include "capture/titles.h"
#include "commands/made_files.h"
#include "store/memory_sweep.h"
#include "store/owed_cleanup.h"

namespace kv::app {

namespace fs = std::filesystem;
using base::log::kRootTarget;

// The clean-up a forget or a wipe owed when the program last stopped: one log line for what
// was done. The clearing of the file's pages goes on the clean-up lane once the state is
// built (app/startup.cpp wakes it).
void finish_owed_cleanup_at_start(store::Store& store, const fs::path& data_dir) {
    const commands::FinishedCleanup done = commands::finish_owed_cleanup(store, data_dir);
    if (done == commands::FinishedCleanup{}) return;
    KV_INFO(kRootTarget,
            "start-up: finished the clean-up owed by a forget or a wipe: {} answer files, {} scan "
            "copies, {} pictures, {} other files removed{}{}",
            done.answer_files, done.scan_copies, done.pictures, done.other_files,
            done.made_files ? ", every made file removed" : "",
            done.clearing_owed ? ", the file's old copies are cleared next" : "");
}

bool stored_secret_sweeps_owed(store::Store& store) {
    for (std::string_view marker : {store::kSweepMarkerKey, store::kActivitySweepMarkerKey}) {
        auto done = store.setting(marker);
        if (!done || !*done) return true;
    }
    return false;
}

store::ActivityCleaning clean_stored_activity(const store::ActivityTexts& stored) {
    capture::Observation observation;
    observation.window_title = stored.title;
    observation.url = stored.url;
    const capture::ActivityKey key = capture::copy_activity_key(observation);
    // The "(3) " counters capture strips from a title are no secret: a title that lost only
    // them forgot nothing, and owes no compaction of the whole file.
    const bool secret_removed =
        key.title != capture::clean_title(stored.title) || key.url != stored.url;
    return {{key.title, key.url}, secret_removed};
}

void StoredSecretSweep::tell_cut(const store::SweepBatch& batch, const char* what) {
    cut_ += batch.cut;
    dropped_ += batch.dropped;
    if (told_cut_ || !batch.first_cut) return;
    told_cut_ = true;
    KV_WARN(kRootTarget,
            "sensitive: sweep: {} {} holds a text longer than {} bytes; it was cut before it was "
            "judged (further cuts are only counted)",
            what, *batch.first_cut, store::kSweepFieldCapBytes);
}

bool StoredSecretSweep::step(store::Store& store) {
    switch (stage_) {
        case Stage::Memories: {
            auto batch = store.sweep_sensitive_batch();
            if (!batch) {
                KV_WARN(kRootTarget, "sensitive: sweep: {}", batch.error());
                stage_ = Stage::Activities;
                return true;
            }
            counts_.removed += batch->counts.removed;
            counts_.redacted += batch->counts.redacted;
            counts_.made_private += batch->counts.made_private;
            tell_cut(*batch, "memory");
            if (!batch->finished) return true;
            if (counts_ != store::SweepCounts{})
                KV_INFO(kRootTarget, "sensitive: sweep: {} removed, {} redacted, {} made private",
                        counts_.removed, counts_.redacted, counts_.made_private);
            stage_ = Stage::Activities;
            return true;
        }
        case Stage::Activities: {
            auto batch = store.sweep_activity_texts_batch(clean_stored_activity);
            if (!batch) {
                KV_WARN(kRootTarget, "sensitive: activity sweep: {}", batch.error());
                stage_ = Stage::Done;
                return false;
            }
            rewritten_ += batch->rewritten;
            tell_cut(*batch, "activity");
            if (!batch->finished) return true;
            if (rewritten_ > 0)
                KV_INFO(kRootTarget, "sensitive: activity sweep: {} titles or addresses cleaned",
                        rewritten_);
            if (cut_ > 0 || dropped_ > 0)
                KV_INFO(kRootTarget,
                        "sensitive: sweep: {} rows cut to {} bytes, {} that could not be cleaned "
                        "dropped",
                        cut_, store::kSweepFieldCapBytes, dropped_);
            stage_ = Stage::Done;
            return false;
        }
        case Stage::Done:
            return false;
    }
    return false;
}

void sweep_stored_secrets(store::Store& store) {
    StoredSecretSweep sweep;
    while (sweep.step(store)) {
    }
}

}  // namespace kv::app
