#include "state/cleanup_lane.h"

#include <chrono>

#include "base/log.h"
#include "store/owed_cleanup.h"

namespace kv::state {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "kovalune_desktop_lib::store";
// Pages cleared in one step: some tens of milliseconds under the Store lock.
constexpr uint32_t kStepPages = 256;
// Between two steps the lock is let go and the lane pauses, so that a writer that queued
// behind the step goes next and the lane does not take the disk's whole time.
constexpr auto kBetweenSteps = 2ms;
constexpr auto kShortOfSpaceRetry = 30s;
constexpr auto kLogInUseRetry = 250ms;
constexpr auto kFailedRetry = 30s;
constexpr auto kNap = 50ms;

}  // namespace

CleanupLane::~CleanupLane() {
    std::optional<std::jthread> thread;
    {
        auto held = base::lock(thread_);
        thread.swap(*held);
    }
    // Out of the guard: the thread's last step may still want the Store lock.
    if (thread) {
        thread->request_stop();
        woken_.store(true);
        woken_.notify_all();
        thread->join();
    }
}

void CleanupLane::wake() {
    busy_.store(true);
    woken_.store(true);
    woken_.notify_all();
    auto held = base::lock(thread_);
    if (*held) return;
    try {
        held->emplace([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error& e) {
        busy_.store(false);
        KV_WARN(kLog, "clean-up: the clean-up lane could not start: {}", e.what());
    }
}

void CleanupLane::run(std::stop_token stop) {
    std::optional<Clock::time_point> retry_at;
    bool told_space = false;
    while (!stop.stop_requested()) {
        const bool due = retry_at && Clock::now() >= *retry_at;
        if (!woken_.exchange(false) && !due) {
            if (retry_at) {
                std::this_thread::sleep_for(kNap);
            } else {
                busy_.store(false);
                woken_.wait(false);  // until wake() or the end
            }
            continue;
        }
        busy_.store(true);
        retry_at.reset();
        bool cleared = false;
        while (!stop.stop_requested()) {
            Result<store::CleanStep> step = store::CleanStep::kNothingOwed;
            {
                auto store = base::lock(store_);
                step = store->clean_owed_step(kStepPages);
            }
            if (!step) {
                KV_WARN(kLog, "clean-up: clearing the old copies from the file failed: {}",
                        step.error());
                retry_at = Clock::now() + kFailedRetry;
                break;
            }
            if (*step == store::CleanStep::kMore) {
                cleared = true;
                told_space = false;
                short_of_space_.store(false);
                std::this_thread::sleep_for(kBetweenSteps);
                continue;
            }
            if (*step == store::CleanStep::kShortOfSpace) {
                if (!told_space)
                    KV_WARN(kLog,
                            "clean-up: waiting for free disk space to clear the old copies from "
                            "the file");
                told_space = true;
                short_of_space_.store(true);
                retry_at = Clock::now() + kShortOfSpaceRetry;
            } else if (*step == store::CleanStep::kLogInUse) {
                retry_at = Clock::now() + kLogInUseRetry;
            } else if (cleared) {
                KV_INFO(kLog, "clean-up: cleared the old copies from the database file");
            }
            break;
        }
    }
}

}  // namespace kv::state
