#include "engine/loop_wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/send.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;

TEST(LoopWait, SleepsInHalfSecondsAndAWakeEndsItBeforeTheNextSleep) {
    struct Case {
        std::chrono::milliseconds length;
        int sleeps;
    };
    for (const Case& c :
         {Case{400ms, 1}, Case{500ms, 1}, Case{1200ms, 3}, Case{30s, 60}, Case{0ms, 0}}) {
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

// The failures as the model calls make them: what they are decides, never their words.
TEST(TransientError, PassingFailuresAndOthers) {
    using runtime::HttpFailure;
    const Error timed_out("Operation timed out after 5000 milliseconds", ErrorKind::timed_out);
    struct Case {
        Error error;
        bool transient;
    };
    const Case cases[] = {
        {runtime::provider_error("OpenAI", HttpFailure{503, {}, "Service Unavailable"}), true},
        {runtime::provider_error("OpenAI", HttpFailure{429, {}, {}}), true},
        {runtime::provider_error("OpenAI", HttpFailure{404, {}, "not found"}), false},
        {runtime::provider_error("OpenAI", HttpFailure{0, "Connection refused", {}}), true},
        {runtime::provider_error("OpenAI", HttpFailure{401, {}, {}}), false},
        {runtime::proxy_error(HttpFailure{504, {}, {}}), true},
        {runtime::proxy_error(HttpFailure{429, {}, {}}), true},
        {runtime::proxy_error(HttpFailure{502, {}, {}}), false},
        {runtime::proxy_error(HttpFailure{422, {}, {}}), false},
        {runtime::local_error(HttpFailure{0, timed_out, {}}), true},
        {runtime::local_error(HttpFailure{0, "Connection refused", {}}), false},
        {runtime::local_error(HttpFailure{500, {}, "Compute error"}), true},
        {runtime::local_error(HttpFailure{503, {}, "Loading model"}), true},
        {runtime::local_error(HttpFailure{400, {}, "context too long"}), false},
        {Error("You hit a Rate Limit, slow down"), false},
        {Error("Add your OpenAI API key in Settings, AI engine."), false},
        {Error(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_transient_error(c.error), c.transient) << c.error;
}

}  // namespace
}  // namespace kv::engine
