// The lock routine against a plain std::mutex: an uncontended take and release, and a
// hand-off between two threads. Then fairness under load: 8 threads that each take one value
// again and again and hold it 50 us to 5 ms, through the lock routine and through the
// try-then-sleep routine it replaced (try the mutex, sleep 5 ms, try again); each reports the
// longest wait of any take beside the fair share (the mean hold times the other 7 threads).
// KV_LOCK_BENCH_TAKES sets the takes per thread (default 300; the load is 10,000,
// some 200 s per routine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "percentile.h"

namespace {

struct Counter {
    long value = 0;
};

void BM_LockRoutineUncontended(benchmark::State& state) {
    kv::base::Guarded<Counter> counter;
    for (auto _ : state) {
        auto g = kv::base::lock(counter);
        benchmark::DoNotOptimize(++g->value);
    }
}
BENCHMARK(BM_LockRoutineUncontended);

void BM_StdMutexUncontended(benchmark::State& state) {
    std::mutex m;
    Counter counter;
    for (auto _ : state) {
        std::lock_guard g(m);
        benchmark::DoNotOptimize(++counter.value);
    }
}
BENCHMARK(BM_StdMutexUncontended);

// Two threads share one value: each holds it briefly, then lets the other have it.
kv::base::Guarded<Counter> g_shared;
std::mutex g_shared_mutex;
Counter g_shared_plain;

void BM_LockRoutineContended(benchmark::State& state) {
    for (auto _ : state) {
        auto g = kv::base::lock(g_shared);
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(++g->value);
    }
}
BENCHMARK(BM_LockRoutineContended)->Threads(2)->UseRealTime();

void BM_StdMutexContended(benchmark::State& state) {
    for (auto _ : state) {
        std::lock_guard g(g_shared_mutex);
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(++g_shared_plain.value);
    }
}
BENCHMARK(BM_StdMutexContended)->Threads(2)->UseRealTime();

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    long value = 0;
};

int takes_per_thread() {
    const char* given = std::getenv("KV_LOCK_BENCH_TAKES");
    const int takes = given ? std::atoi(given) : 300;
    return std::max(takes, 1);
}

// The routine the lock routine replaced: whoever tries at the right moment wins, and a thread
// that lets the value go and asks again at once usually beats the sleepers.
struct TrySleepLock {
    std::mutex mutex;
    void lock() {
        if (mutex.try_lock()) return;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (mutex.try_lock()) return;
        }
    }
    void unlock() { mutex.unlock(); }
};

struct FairnessFigures {
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    double fair_share_ms = 0;
    double mean_hold_ms = 0;
};

// Runs `threads` threads that each take through `take_and_hold` (which takes, holds for the
// given time and releases) `takes` times, back to back; holds are drawn uniformly from
// 50 us to 5 ms, the same sequence for either routine.
template <class TakeAndHold>
FairnessFigures run_fairness(int threads, int takes, TakeAndHold take_and_hold) {
    std::vector<std::vector<double>> waits(static_cast<size_t>(threads));
    std::vector<double> held_ms(static_cast<size_t>(threads), 0.0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            std::uniform_int_distribution<int> hold_us(50, 5000);
            auto& mine = waits[static_cast<size_t>(t)];
            mine.reserve(static_cast<size_t>(takes));
            for (int i = 0; i < takes; ++i) {
                const auto hold = std::chrono::microseconds(hold_us(random));
                const auto asked = Clock::now();
                const auto got = take_and_hold(hold);
                mine.push_back(std::chrono::duration<double, std::milli>(got - asked).count());
                held_ms[static_cast<size_t>(t)] +=
                    std::chrono::duration<double, std::milli>(hold).count();
            }
        });
    }
    for (auto& w : workers) w.join();
    std::vector<double> all;
    double total_held = 0;
    for (int t = 0; t < threads; ++t) {
        all.insert(all.end(), waits[static_cast<size_t>(t)].begin(),
                   waits[static_cast<size_t>(t)].end());
        total_held += held_ms[static_cast<size_t>(t)];
    }
    FairnessFigures f;
    f.p50_ms = kv::bench::percentile(all, 0.5);
    f.p99_ms = kv::bench::percentile(all, 0.99);
    f.max_ms = *std::max_element(all.begin(), all.end());
    f.mean_hold_ms = total_held / static_cast<double>(all.size());
    f.fair_share_ms = f.mean_hold_ms * (threads - 1);
    return f;
}

void report(benchmark::State& state, const FairnessFigures& f) {
    state.counters["wait_p50_ms"] = f.p50_ms;
    state.counters["wait_p99_ms"] = f.p99_ms;
    state.counters["wait_max_ms"] = f.max_ms;
    state.counters["fair_share_ms"] = f.fair_share_ms;
    // The longest wait in mean holds beyond the fair share: a few at most for a fair lock.
    state.counters["max_over_fair_holds"] = (f.max_ms - f.fair_share_ms) / f.mean_hold_ms;
}

constexpr int kFairnessThreads = 8;

kv::base::Guarded<Held> g_fair_value;
TrySleepLock g_try_sleep;
Held g_try_sleep_value;

void BM_LockRoutineFairness(benchmark::State& state) {
    FairnessFigures f;
    for (auto _ : state) {
        f = run_fairness(kFairnessThreads, takes_per_thread(), [](std::chrono::microseconds hold) {
            auto g = kv::base::lock(g_fair_value);
            const auto got = Clock::now();
            ++g->value;
            std::this_thread::sleep_for(hold);
            return got;
        });
    }
    report(state, f);
}
BENCHMARK(BM_LockRoutineFairness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrySleepRoutineFairness(benchmark::State& state) {
    FairnessFigures f;
    for (auto _ : state) {
        f = run_fairness(kFairnessThreads, takes_per_thread(), [](std::chrono::microseconds hold) {
            std::lock_guard g(g_try_sleep);
            const auto got = Clock::now();
            ++g_try_sleep_value.value;
            std::this_thread::sleep_for(hold);
            return got;
        });
    }
    report(state, f);
}
BENCHMARK(BM_TrySleepRoutineFairness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
