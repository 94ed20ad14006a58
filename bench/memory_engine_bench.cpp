// The cost of the memory engine when it has nothing to remember, on a real encrypted database
// with the chat model file in place and no model server running (so every pass takes the
// idle chain and starts nothing).
//
// MemoryEngineIdlePass: one idle pass (the model choice, two counts, the engine choice, idle
// unloading, the status, the embeddings job's look for work, the outbox's next due time).
// MemoryEngineThreadCpuShare: the real loop on its own thread with its real half-second
// waits for KV_BENCH_ENGINE_SECONDS (default 60) seconds; reports the thread's CPU time as a
// share of one core, and the passes it ran.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "engine/bundled_runtime.h"
#include "engine/memory_engine.h"
#include "engine/model_catalogue.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

struct Rig {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    std::unique_ptr<state::AppState> state;

    Rig() {
        auto opened = store::Store::open(dir.path(), keyring);
        if (!opened) std::abort();
        store::Settings settings = store::Settings::defaults();
        settings.model = std::string(engine::kSmallChatModel);
        state = std::make_unique<state::AppState>(dir / std::string(store::kDatabaseFileName),
                                                  std::nullopt, std::move(*opened),
                                                  std::move(settings));
        fs::create_directories(engine::models_dir(*state));
        std::ofstream(engine::models_dir(*state) / std::string(engine::kSmallChatModel)) << "model";
    }

    engine::EngineSources sources() const {
        engine::EngineSources s = engine::system_engine_sources();
        s.on_battery = [] { return false; };
        s.idle_ms = [] { return std::optional<uint64_t>(600'000); };
        return s;
    }
    std::shared_ptr<const engine::EngineShared> shared() {
        return std::make_shared<const engine::EngineShared>(
            engine::EngineShared{*state, keyring, [](std::string_view) {}, {}});
    }
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void MemoryEngineIdlePass(benchmark::State& state) {
    Rig rig;
    engine::MemoryEngine engine(rig.sources());
    auto shared = rig.shared();
    for (auto _ : state) benchmark::DoNotOptimize(engine.pass(*shared));
    state.SetLabel(base::lock(rig.state->engine_status)->detail);
}
BENCHMARK(MemoryEngineIdlePass)->Unit(benchmark::kMicrosecond);

void MemoryEngineThreadCpuShare(benchmark::State& state) {
    const char* seconds_text = std::getenv("KV_BENCH_ENGINE_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 60;
    Rig rig;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::thread loop([&] {
            engine::memory_engine_loop(
                [&]() -> std::shared_ptr<const engine::EngineShared> {
                    if (stop.load()) return nullptr;
                    ++passes;
                    return rig.shared();
                },
                rig.sources());
            cpu = thread_cpu_seconds();
        });
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop.store(true);
        rig.state->engine_wake->store(true);  // ends the wait under way
        loop.join();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    // The thread's start takes the state once before the first pass.
    state.counters["passes"] = passes.load() - 1;
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["share_percent"] = wall > 0 ? 100 * cpu / wall : 0;
}
BENCHMARK(MemoryEngineThreadCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
