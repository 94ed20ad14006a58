// The day's signals, the commitment closure and the open-task tidy over a real encrypted
// database of 100,000 memories with vectors (spread over a year, a third of them kept, each
// naming one of 300 people) and 10,000 open tasks:
//   BM_RebuildDay         one rebuild of today's signals (no why set, no calendar)
//   BM_ClosureNoModel     the closure's check after one new memory whose names no open task
//                         mentions: reads, name words and candidates, no model call
//   BM_TidyOpenTasks      the tidy of 5,000 open tasks from first-hand memories, worded apart
//                         (the worst case of the repeat test), every status reset between runs
// The rebuild and the closure report "hold_ms", the longest Store-lock hold seen while they ran.
// Targets: the rebuild under 150 ms with no Store-lock hold over 100 ms, the closure under
// 10 ms, the tidy under one second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "base/clock.h"
#include "base/lock.h"
#include "engine/commitment_closure.h"
#include "engine/query_embedding.h"
#include "engine/task_tidy.h"
#include "platform/memory_keyring.h"
#include "signals/day_signals.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "task_corpus.h"

namespace {

using kv::bench::Corpus;
using kv::bench::exec;

Corpus& large() {
    static Corpus corpus(100'000, 10'000, false);
    return corpus;
}

// The longest Store-lock hold while `run` ran, in ms, as the counter "hold_ms".
template <class Run>
void time_with_holds(benchmark::State& s, kv::state::AppState& state, Run run) {
    kv::base::HoldWatch watch(state.store);
    for (auto _ : s) run();
    s.counters["hold_ms"] = std::chrono::duration<double, std::milli>(watch.longest()).count();
}

void BM_RebuildDay(benchmark::State& s) {
    Corpus& c = large();
    time_with_holds(s, *c.state, [&] {
        auto kept = kv::signals::rebuild_day(*c.state, c.now, kv::engine::embed_query);
        if (!kept) s.SkipWithError(kept.error().c_str());
        benchmark::DoNotOptimize(kept);
    });
}
BENCHMARK(BM_RebuildDay)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ClosureNoModel(benchmark::State& s) {
    Corpus& c = large();
    // Never reached: no open task mentions the probe's names.
    const kv::runtime::ModelTarget target{
        kv::runtime::OpenAiTarget{"sk-none", "none", "http://127.0.0.1:9/v1"}};
    time_with_holds(s, *c.state, [&] {
        auto closed = kv::engine::close_commitments(*c.state, target, c.probe_activity, c.now);
        if (!closed || *closed != 0) s.SkipWithError("the closure did more than look");
        benchmark::DoNotOptimize(closed);
    });
}
BENCHMARK(BM_ClosureNoModel)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_TidyOpenTasks(benchmark::State& s) {
    static Corpus corpus(5'000, 5'000, true);
    for (auto _ : s) {
        s.PauseTiming();
        exec(*corpus.state, "UPDATE tasks SET status = 'open', closed_at = NULL, closed_by = NULL");
        s.ResumeTiming();
        benchmark::DoNotOptimize(kv::engine::tidy_open_tasks(*corpus.state, corpus.now));
    }
}
BENCHMARK(BM_TidyOpenTasks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
