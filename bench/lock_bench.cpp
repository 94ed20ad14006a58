// The lock routine against a plain std::mutex: an uncontended take and release, and a
// hand-off between two threads.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "base/lock.h"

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
