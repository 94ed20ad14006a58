// The memory gaps and the day briefing's gathering over a real encrypted database of 100,000
// memories with vectors and 10,000 open tasks (bench/task_corpus.h):
//   BM_MemoryGaps             the whole gap list (calendar off)
//   BM_DayBriefingGathering   today's briefing up to the model call: the cards, tasks and
//                             minutes, the observations and the message; the call itself goes
//                             to a closed port on 127.0.0.1 and fails at once
//   BM_BriefingDayQueries     the one Store-lock hold of the cards, tasks and minutes
//   BM_BriefingObservations   the Store-lock hold of the observations
//   BM_ObservedDatesAhead     of those, the dates of the next three days
// Targets: the gaps under 100 ms; the gathering under 200 ms with no Store-lock hold over 100 ms.
#include <benchmark/benchmark.h>

#include "engine/day_briefing.h"
#include "engine/memory_gaps.h"
#include "engine/recap_periods.h"
#include "store/fact_dates.h"
#include "store/store.h"
#include "task_corpus.h"

namespace {

using kv::bench::Corpus;

Corpus& large() {
    static Corpus corpus(100'000, 10'000, false);
    return corpus;
}

void BM_MemoryGaps(benchmark::State& s) {
    Corpus& c = large();
    for (auto _ : s) benchmark::DoNotOptimize(kv::engine::memory_gaps(*c.state, c.now));
}
BENCHMARK(BM_MemoryGaps)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DayBriefingGathering(benchmark::State& s) {
    Corpus& c = large();
    kv::engine::WriterEnv env;
    env.now = [&c] { return c.now; };
    env.monotonic = [] { return std::chrono::steady_clock::now(); };
    env.target = [](std::string_view) -> kv::Result<kv::runtime::ModelTarget> {
        return kv::runtime::ModelTarget{
            kv::runtime::OpenAiTarget{"sk-none", "none", "http://127.0.0.1:9/v1"}};
    };
    for (auto _ : s) {
        auto written = kv::engine::write_day_briefing(*c.state, env, c.now, true, {});
        if (written) s.SkipWithError("the model call should have failed");
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_DayBriefingGathering)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BriefingDayQueries(benchmark::State& s) {
    Corpus& c = large();
    const auto day = kv::engine::day_period(c.now);
    for (auto _ : s) {
        auto store = kv::base::lock(c.state->store);
        benchmark::DoNotOptimize(
            store->cards_between(day->start, day->end, kv::engine::kBriefingCards));
        benchmark::DoNotOptimize(store->open_tasks_created_between(day->start, day->end));
        benchmark::DoNotOptimize(store->minutes_by_app(day->start, day->end));
    }
}
BENCHMARK(BM_BriefingDayQueries)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BriefingObservations(benchmark::State& s) {
    Corpus& c = large();
    for (auto _ : s) benchmark::DoNotOptimize(kv::base::lock(c.state->store)->insights(c.now));
}
BENCHMARK(BM_BriefingObservations)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ObservedDatesAhead(benchmark::State& s) {
    Corpus& c = large();
    for (auto _ : s)
        benchmark::DoNotOptimize(kv::base::lock(c.state->store)->upcoming_dates(c.now, 3));
}
BENCHMARK(BM_ObservedDatesAhead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
