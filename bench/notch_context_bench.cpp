// notch_context over a store of 10,000 kept memories (200 people among them), the window in
// front a document whose title names a subject and a known person: the topic search, the
// person's entity, open tasks and newest card. The window reading itself is scripted.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_store.h"
#include "commands/notch_context.h"
#include "state/app_state.h"
#include "store/memory_save.h"
#include "store/settings.h"

namespace {

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int kMemories = 10'000;
const char* const kSubjects[] = {"Budget",  "Roadmap",  "Hiring", "Launch",
                                 "Pricing", "Security", "Travel", "Design"};

std::unique_ptr<kv::state::AppState> filled_state(kv::bench::BenchStore& b) {
    kv::store::Store& store = *b.store;
    for (int i = 0; i < kMemories; ++i) {
        const std::string subject = kSubjects[i % 8];
        const int64_t start = kNow - 7'200'000 - static_cast<int64_t>(i) * 60'000;
        auto activity = store.insert_activity(i % 3 ? "Word" : "Writer", std::nullopt,
                                              subject + " plan " + std::to_string(i) + " - Word",
                                              std::nullopt, start, "work");
        if (!activity) throw std::runtime_error(activity.error());
        kv::store::ExtractedMemory m;
        m.title = subject + " plan " + std::to_string(i);
        m.summary = "Notes on the " + subject + " plan, version " + std::to_string(i) +
                    ", with figures and owners.";
        m.people = {"Person" + std::string(1, static_cast<char>('A' + i % 26)) + " Lind" +
                    std::string(1, static_cast<char>('a' + (i / 26) % 8))};
        m.tasks = {"Follow up on " + m.title};
        m.task_owners = m.people;
        m.keep = true;
        m.confidence = 0.9;
        if (auto saved = store.save_memory(*activity, m, start + 1'000); !saved)
            throw std::runtime_error(saved.error());
    }
    return std::make_unique<kv::state::AppState>(
        b.dir / "memory.db", std::nullopt, std::move(*b.store), kv::store::Settings::defaults());
}

void NotchContextOverTenThousandMemories(benchmark::State& state) {
    kv::bench::BenchStore b;
    std::unique_ptr<kv::state::AppState> app_state = filled_state(b);
    const kv::capture::Observation window{"Word",       "Budget review: PersonC Linda - Word",
                                          std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt};
    for (auto _ : state) {
        kv::commands::NotchContext context = kv::commands::notch_context_of(
            *app_state, [&](bool) { return std::optional(window); }, kNow);
        if (!context.last || !context.person)
            return state.SkipWithError("the fixture found no memory or person");
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(NotchContextOverTenThousandMemories)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
