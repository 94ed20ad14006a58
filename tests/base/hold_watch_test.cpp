// The lock routine's hold watch: the longest hold of the one watched value, and nothing of
// the others' holds or of the holds after the watch ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/lock.h"

namespace kv::base {
namespace {

using namespace std::chrono_literals;

struct Counter {
    int value = 0;
};

TEST(HoldWatch, KeepsTheLongestHoldOfTheWatchedValueOnly) {
    Guarded<Counter> watched, other;
    {
        auto held = lock(watched);  // taken before the watch began: not seen
        HoldWatch watch(watched);
        held.release();
        EXPECT_EQ(watch.longest(), 0ns);

        {
            auto g = lock(other);
            std::this_thread::sleep_for(30ms);
        }
        EXPECT_EQ(watch.longest(), 0ns);

        {
            auto g = lock(watched);
            std::this_thread::sleep_for(20ms);
        }
        (void)lock(watched);  // a short hold leaves the longest as it was
        EXPECT_GE(watch.longest(), 20ms);
        EXPECT_LT(watch.longest(), 10s);

        // A guard moved on is one hold, measured from its take.
        auto first = lock(watched);
        std::this_thread::sleep_for(40ms);
        auto moved = std::move(first);
        moved.release();
        EXPECT_GE(watch.longest(), 40ms);

        watch.restart();
        EXPECT_EQ(watch.longest(), 0ns);
        // A hold by another thread counts as well.
        std::thread([&] {
            auto g = lock(watched);
            std::this_thread::sleep_for(10ms);
        }).join();
        EXPECT_GE(watch.longest(), 10ms);
    }
    // Unwatched again: a take is not timed.
    HoldWatch later(other);
    {
        auto g = lock(watched);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(later.longest(), 0ns);
}

}  // namespace
}  // namespace kv::base
