#include "engine/loop_wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::engine {
namespace {

using namespace std::chrono_literals;

TEST(LoopWait, SleepsInHalfSecondsAndAWakeEndsItBeforeTheNextSleep) {
    struct Case {
        std::chrono::milliseconds length;
        int sleeps;
    };
    for (const Case& c : {Case{400ms, 1}, Case{500ms, 1}, Case{1200ms, 3}, Case{30s, 60}, Case{0ms, 0}}) {
        SCOPED_TRACE(c.length.count());
        std::atomic<bool> wake{false};
        int sleeps = 0;
        EXPECT_FALSE(wait_or_wake(wake, c.length, [&] { ++sleeps; }));
        EXPECT_EQ(sleeps, c.sleeps);
    }

    // A raise made while no wait runs ends the next wait before its first sleep, and only it.
    std::atomic<bool> wake{true};
    int sleeps = 0;
    EXPECT_TRUE(wait_or_wake(wake, 45s, [&] { ++sleeps; }));
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(wait_or_wake(wake, 1s, [&] { ++sleeps; }));
    EXPECT_EQ(sleeps, 2);

    // A raise during the third sleep ends the wait after it.
    sleeps = 0;
    EXPECT_TRUE(wait_or_wake(wake, 45s, [&] {
        if (++sleeps == 3) wake = true;
    }));
    EXPECT_EQ(sleeps, 3);
}

TEST(LoopWait, AWakeFromAnotherThreadEndsARealWaitWithinHalfASecond) {
    std::atomic<bool> wake{false};
    auto start = std::chrono::steady_clock::now();
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        wake = true;
    });
    EXPECT_TRUE(wait_or_wake(wake, 45s));
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(TransientError, PassingFailuresAndOthers) {
    struct Case {
        std::string_view error;
        bool transient;
    };
    const Case cases[] = {
        {"model call failed: status code 503: Service Unavailable", true},
        {"model call failed: status code 429", true},
        {"model call failed: status code 404: not found", false},
        {"Network Error", true},
        {"Unexpected EOF while reading", true},
        {"operation timed out", true},
        {"Could not reach the OpenAI service", true},
        {"You hit a Rate Limit, slow down", true},
        {"RATE LIMITED", true},
        {"network error", false},
        {"Add your OpenAI API key in Settings, AI engine.", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_transient_error(c.error), c.transient) << c.error;
}

}  // namespace
}  // namespace kv::engine
