// The real llama-server that `make deps` builds, with the tests' tiny random-weight chat
// model: the time from starting it with the program's arguments until "/health" answers "ok",
// and one short streamed answer. What they measure is the server's own start (loading a model
// of a few megabytes, allocating the 4,096-token context), not the model's speed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "../tests/runtime/real_llama.h"
#include "runtime/server.h"
#include "runtime/stream.h"

namespace {

using namespace std::chrono_literals;

kv::runtime::StartLimits quick_poll() {
    kv::runtime::StartLimits limits;
    limits.poll = 5ms;
    return limits;
}

void BM_RealLlamaStartToHealthy(benchmark::State& state) {
    kv::testing::RealLlamaFolder folder;
    auto models = folder.ready();
    if (!models) {
        state.SkipWithError(models.error().c_str());
        return;
    }
    for (auto _ : state) {
        {
            auto server = kv::runtime::start_server(folder.dir(), models->chat, folder.log(),
                                                    kv::runtime::kChatServerArgs, quick_poll());
            state.PauseTiming();
            if (!server) state.SkipWithError(server.error().c_str());
        }  // the server stops here, outside the measured time
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RealLlamaStartToHealthy)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealLlamaStreamedAnswer(benchmark::State& state) {
    kv::testing::RealLlamaFolder folder;
    auto models = folder.ready();
    auto server = models ? kv::runtime::start_server(folder.dir(), models->chat, folder.log(),
                                                     kv::runtime::kChatServerArgs, quick_poll())
                         : kv::Result<kv::runtime::Server>(kv::fail(models.error()));
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto answer = kv::runtime::stream_local_chat(server->port, "You are terse.", "Say hello.",
                                                     64, 4'000, {});
        if (!answer) state.SkipWithError(answer.error().c_str());
    }
}
BENCHMARK(BM_RealLlamaStreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
