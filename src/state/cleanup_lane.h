// The clean-up lane: a thread of its own that clears what a forget or a wipe owes in the
// database file (store/owed_cleanup.h) in short steps, each under one short hold of the Store
// lock, so that writers wait at most one step and the clearing never waits for the engine, a
// model, an idle user or anything else. Woken right after a forget's or a wipe's commit and at
// start; it runs until nothing is owed, then sleeps. A disk short of room, or a log still
// read, is tried again later (told in the log once).
//
// It runs beside the start-up work on the stored rows too: the writers' own index merges are
// off while its merge is under way (store/owed_cleanup.h), so their writes carry none of it.
//
// Owned by AppState (declared after the Store, so that it stops first); `wake` from any
// thread, never holding the Store lock.
#pragma once

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/lock.h"
#include "store/store.h"

namespace kv::state {

class CleanupLane {
  public:
    explicit CleanupLane(base::Guarded<store::Store>& store) : store_(store) {}
    ~CleanupLane();
    CleanupLane(const CleanupLane&) = delete;
    CleanupLane& operator=(const CleanupLane&) = delete;

    // Something may be owed: the lane starts (the first time) and runs its steps.
    void wake();
    // True while the lane works through what is owed (tests poll it; the status reads the
    // owed rows themselves).
    [[nodiscard]] bool busy() const { return busy_.load(); }
    // True while the lane waits for room on the disk (get_status says so).
    [[nodiscard]] bool short_of_space() const { return short_of_space_.load(); }

  private:
    void run(std::stop_token stop);

    base::Guarded<store::Store>& store_;
    std::atomic<bool> woken_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> short_of_space_{false};
    base::Guarded<std::optional<std::jthread>> thread_;
};

}  // namespace kv::state
