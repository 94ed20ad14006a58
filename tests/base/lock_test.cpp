#include "base/lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/thread_label.h"
#include "support/log_capture.h"

namespace kv::testing {
struct Counter {
    int value = 0;
};
struct TakeOrder {
    std::vector<int> takers;
};
}  // namespace kv::testing

namespace kv::base {
namespace {

using namespace std::chrono_literals;
using testing::Counter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;

constexpr const char* kWarning =
    "lock: holder-test is waiting for kovalune_desktop_lib::testing::Counter (held elsewhere for "
    "over 1s)";

// ---- a fake clock: every sleep of the waiter moves time on by exactly that much ----------------
//
// The value is held by a helper thread; when fake time reaches `release_at`, the sleep hands the
// helper its cue and waits until the mutex is really free, so the waiter's next try succeeds.

struct FakeTime {
    std::mutex m;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point now{};
    std::chrono::nanoseconds release_at{};
    bool release = false;
    bool released = false;
};
FakeTime* g_fake = nullptr;

const detail::WaitClock kFakeClock{
    +[] {
        std::lock_guard g(g_fake->m);
        return g_fake->now;
    },
    +[](std::chrono::nanoseconds d) {
        std::unique_lock g(g_fake->m);
        g_fake->now += d;
        if (g_fake->now - std::chrono::steady_clock::time_point{} >= g_fake->release_at &&
            !g_fake->release) {
            g_fake->release = true;
            g_fake->cv.notify_all();
            g_fake->cv.wait(g, [] { return g_fake->released; });
        }
    },
};

// Holds `guarded` in another thread until fake time `hold` has passed, while this thread waits
// for it through the lock routine; returns the log lines written.
std::vector<std::string> wait_under_fake_clock(std::chrono::nanoseconds hold,
                                               base::log::Level level = base::log::Level::Info,
                                               bool fail_while_holding = false) {
    LogCapture capture(level);
    FakeTime fake;
    fake.release_at = hold;
    g_fake = &fake;
    detail::set_wait_clock_for_tests(&kFakeClock);

    Guarded<Counter> counter;
    std::mutex started_m;
    std::condition_variable started_cv;
    bool started = false;
    std::thread holder([&] {
        try {
            auto g = lock(counter);
            g->value = 7;
            {
                std::lock_guard s(started_m);
                started = true;
            }
            started_cv.notify_all();
            std::unique_lock f(fake.m);
            fake.cv.wait(f, [&] { return fake.release; });
            f.unlock();
            if (fail_while_holding) throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        std::lock_guard f(fake.m);
        fake.released = true;
        fake.cv.notify_all();
    });
    {
        std::unique_lock s(started_m);
        started_cv.wait(s, [&] { return started; });
    }
    set_thread_name("holder-test");
    {
        auto g = lock(counter);
        EXPECT_EQ(g->value, 7);  // handed over unchanged, failed holder or not
    }
    holder.join();
    EXPECT_EQ(counter.failed_holder(), fail_while_holding);
    detail::set_wait_clock_for_tests(nullptr);
    g_fake = nullptr;
    return capture.messages();
}

struct WaitCase {
    const char* name;
    std::chrono::nanoseconds hold;
    std::vector<std::string> lines;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class LockWaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LockWaitTable, WritesTheWarningAndReportAsTheWaitRequires) {
    std::vector<std::string> got;
    // The waiter runs in its own thread so that its name does not stick to the test thread.
    std::thread([&] { got = wait_under_fake_clock(GetParam().hold); }).join();
    EXPECT_EQ(got, GetParam().lines);
}

const std::string kWarningText = kWarning;
INSTANTIATE_TEST_SUITE_P(
    Cases, LockWaitTable,
    ::testing::Values(
        WaitCase{"released_during_first_sleep", 5ms, {}}, WaitCase{"wait_of_0_9s", 900ms, {}},
        // The check at exactly 1 s 0 ns gives no warning; the value arrives at 1.005 s.
        WaitCase{"exactly_one_second_is_not_over", 1005ms, {}},
        WaitCase{"first_check_past_one_second",
                 1010ms,
                 {kWarningText,
                  "lock: holder-test waited 1.0s for kovalune_desktop_lib::testing::Counter"}},
        WaitCase{"wait_of_1_2s",
                 1200ms,
                 {kWarningText,
                  "lock: holder-test waited 1.2s for kovalune_desktop_lib::testing::Counter"}},
        WaitCase{"rounds_1_26s_up",
                 1260ms,
                 {kWarningText,
                  "lock: holder-test waited 1.3s for kovalune_desktop_lib::testing::Counter"}},
        WaitCase{"held_for_a_minute",
                 60s,
                 {kWarningText,
                  "lock: holder-test waited 60.0s for kovalune_desktop_lib::testing::Counter"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LockRoutine, FailedHolderAfterLongWaitGivesWarningButNoReport) {
    std::vector<std::string> got;
    std::thread([&] { got = wait_under_fake_clock(1200ms, base::log::Level::Info, true); }).join();
    EXPECT_THAT(got, ElementsAre(kWarningText));
}

TEST(LockRoutine, ErrorsOnlyLogWritesNothingForLongWaits) {
    std::vector<std::string> got;
    std::thread([&] { got = wait_under_fake_clock(60s, base::log::Level::Error); }).join();
    EXPECT_THAT(got, IsEmpty());
}

// ---- the real clock ---------------------------------------------------------------------------

TEST(LockRoutine, FreeValueIsTakenWithoutWritingAnything) {
    LogCapture capture;
    Guarded<Counter> counter;
    for (int i = 0; i < 3; ++i) lock(counter)->value++;
    EXPECT_EQ(lock(counter)->value, 3);
    EXPECT_THAT(capture.messages(), IsEmpty());
}

TEST(LockRoutine, RealWaitOfOverASecondFromTwoNamedThreads) {
    LogCapture capture;
    Guarded<Counter> counter;
    auto held = std::make_unique<Guard<Counter>>(lock(counter));
    auto waiter = [&](const char* name) {
        return std::thread([&, name] {
            set_thread_name(name);
            lock(counter)->value++;
        });
    };
    std::thread a = waiter("waiter-a"), b = waiter("waiter-b");
    std::this_thread::sleep_for(1200ms);
    held.reset();
    a.join();
    b.join();
    EXPECT_EQ(lock(counter)->value, 2);
    for (const char* name : {"waiter-a", "waiter-b"}) {
        EXPECT_THAT(capture.matching(std::string("lock: ") + name + " is waiting for"),
                    ElementsAre(std::string("lock: ") + name +
                                " is waiting for kovalune_desktop_lib::testing::Counter (held "
                                "elsewhere for over 1s)"));
        auto reports = capture.matching(std::string("lock: ") + name + " waited ");
        ASSERT_EQ(reports.size(), 1u) << name;
        EXPECT_THAT(reports[0], ::testing::MatchesRegex("lock: waiter-. waited 1\\.[1-9]s for "
                                                        "kovalune_desktop_lib::testing::Counter"));
    }
}

TEST(LockRoutine, FailingHolderMarksTheValueAndHandsItOverUnchanged) {
    LogCapture capture;
    Guarded<Counter> counter;
    try {
        auto g = lock(counter);
        g->value = 41;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(counter.failed_holder());
    EXPECT_EQ(lock(counter)->value, 41);
    // A guard taken while already unwinding, and released during the same unwinding, is no failure.
    Guarded<Counter> other;
    struct TakesDuringUnwind {
        Guarded<Counter>& g;
        ~TakesDuringUnwind() { lock(g)->value = 1; }
    };
    try {
        TakesDuringUnwind t{other};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(other.failed_holder());
    EXPECT_THAT(capture.messages(), IsEmpty());
}

// ---- the order of the hand-over ---------------------------------------------------------------

using testing::TakeOrder;

struct TakeRoute {
    const char* name;
    void (*take_and_note)(Guarded<TakeOrder>& value, int taker);
};

void PrintTo(const TakeRoute& r, std::ostream* os) {
    *os << r.name;
}

void wait_until_waiting(const Guarded<TakeOrder>& value, uint32_t waiters) {
    while (value.waiting() < waiters) std::this_thread::yield();
}

class LockOrderTable : public ::testing::TestWithParam<TakeRoute> {};

TEST_P(LockOrderTable, WaitersGetTheValueInTheOrderTheyAsked) {
    Guarded<TakeOrder> order;
    auto held = std::make_unique<Guard<TakeOrder>>(lock(order));
    std::vector<std::thread> waiters;
    for (int taker = 0; taker < 6; ++taker) {
        waiters.emplace_back([&, taker] { GetParam().take_and_note(order, taker); });
        // The next one asks only once this one is queued.
        wait_until_waiting(order, static_cast<uint32_t>(taker + 1));
    }
    held.reset();
    for (auto& w : waiters) w.join();
    EXPECT_THAT(lock(order)->takers, ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_EQ(order.waiting(), 0u);
}

TEST_P(LockOrderTable, AHolderThatAsksAgainAtOnceQueuesBehindTheWaiter) {
    Guarded<TakeOrder> order;
    auto held = std::make_unique<Guard<TakeOrder>>(lock(order));
    std::thread waiter([&] { GetParam().take_and_note(order, 1); });
    wait_until_waiting(order, 1);
    held.reset();
    GetParam().take_and_note(order, 2);  // released and asked again straight away
    waiter.join();
    EXPECT_THAT(lock(order)->takers, ElementsAre(1, 2));
}

INSTANTIATE_TEST_SUITE_P(Routes, LockOrderTable,
                         ::testing::Values(TakeRoute{"lock_routine",
                                                     [](Guarded<TakeOrder>& v, int taker) {
                                                         lock(v)->takers.push_back(taker);
                                                     }},
                                           TakeRoute{"blocking_lock",
                                                     [](Guarded<TakeOrder>& v, int taker) {
                                                         lock_blocking(v)->takers.push_back(taker);
                                                     }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A take without waiting: the value when free; none while it is held, and none while somebody
// waits for it though its holder has just let go (nobody overtakes a waiter).
TEST(LockRoutine, TryLockTakesOnlyAFreeValueThatNobodyWaitsFor) {
    Guarded<TakeOrder> order;
    {
        auto free = try_lock(order);
        ASSERT_TRUE(free);
        (*free)->takers.push_back(0);
        EXPECT_FALSE(try_lock(order)) << "held";
    }
    auto held = std::make_unique<Guard<TakeOrder>>(lock(order));
    std::thread waiter([&] {
        auto mine = lock(order);
        // Until this one is done with it, the value is not free.
        EXPECT_FALSE(try_lock(order));
        mine->takers.push_back(1);
    });
    wait_until_waiting(order, 1);
    EXPECT_FALSE(try_lock(order)) << "held, with a waiter";
    held.reset();
    waiter.join();
    auto last = try_lock(order);
    ASSERT_TRUE(last) << "free again";
    EXPECT_THAT((*last)->takers, ElementsAre(0, 1));
}

TEST(LockRoutine, ManyThreadsRetakingTheValueLoseNoUpdateAndEndFree) {
    Guarded<Counter> counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20'000; ++i) lock(counter)->value++;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(lock(counter)->value, 8 * 20'000);
    EXPECT_EQ(counter.waiting(), 0u);
}

TEST(ThreadLabel, MainNamedAndUnnamedThreads) {
    EXPECT_EQ(thread_label(), "main");  // GoogleTest runs tests on the main thread
    std::string unnamed, named;
    std::thread([&] { unnamed = thread_label(); }).join();
    auto t = spawn_thread("capture", [&] { named = thread_label(); });
    ASSERT_TRUE(t.has_value());
    t->join();
    EXPECT_EQ(unnamed, "unnamed thread");
    EXPECT_EQ(named, "capture");
}

TEST(TypeName, ProgramTypesAreNamedFromTheRootModule) {
    EXPECT_EQ(TypeName<testing::Counter>::get(), "kovalune_desktop_lib::testing::Counter");
    EXPECT_EQ(detail::program_type_name("std::optional<kv::store::Store>"),
              "std::optional<kovalune_desktop_lib::store::Store>");
    EXPECT_EQ(detail::program_type_name("kvx::kv::A"), "kvx::kv::A");
    // The layers that were the one "lib" module keep its name in reports.
    for (const char* folded : {"kv::base::", "kv::state::", "kv::bridge::", "kv::app::"}) {
        EXPECT_EQ(detail::program_type_name(std::string(folded) + "PillPreview"),
                  "kovalune_desktop_lib::lib::PillPreview");
    }
    EXPECT_EQ(detail::program_type_name("kv::basement::A"), "kovalune_desktop_lib::basement::A");
}

}  // namespace
}  // namespace kv::base
