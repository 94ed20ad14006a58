#include "app/start_cleanup.h"

#include "base/log.h"
#include "capture/activity_tracking.h"
#include "capture/observation.h"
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

// Memories stored before the secret scan of new memories existed are judged by it once; a
// failure is logged and start-up goes on (the next start tries again).
void sweep_stored_secrets(store::Store& store) {
    auto swept = store.sweep_sensitive();
    if (!swept)
        KV_WARN(kRootTarget, "sensitive: sweep: {}", swept.error());
    else if (*swept != store::SweepCounts{})
        KV_INFO(kRootTarget, "sensitive: sweep: {} removed, {} redacted, {} made private",
                swept->removed, swept->redacted, swept->made_private);
    // The activities' titles and addresses, cleaned as capture cleans a new one.
    auto activities = store.sweep_activity_texts([](const store::ActivityTexts& stored) {
        capture::Observation observation;
        observation.window_title = stored.title;
        observation.url = stored.url;
        const capture::ActivityKey key = capture::copy_activity_key(observation);
        return store::ActivityTexts{key.title, key.url};
    });
    if (!activities)
        KV_WARN(kRootTarget, "sensitive: activity sweep: {}", activities.error());
    else if (*activities > 0)
        KV_INFO(kRootTarget, "sensitive: activity sweep: {} titles or addresses cleaned",
                *activities);
}

}  // namespace kv::app
