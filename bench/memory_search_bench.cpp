// The fused memory search (Store::search_memories) over 100,000 memories in a real encrypted
// database: two query words from the same word distribution as the memories, a 768-value query
// vector, 10 cards asked for; and each source alone, and both within a window. Each repetition
// is one search; the median and the 99th percentile are over 300 searches.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "memory_corpus.h"
#include "percentile.h"
#include "platform/memory_keyring.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "store/store.h"

namespace {

constexpr int kMemories = kv::bench::kCorpusMemories;

struct Corpus : kv::bench::CorpusWords {
    std::filesystem::path dir;
    kv::platform::MemoryKeyring keyring;
    std::optional<kv::store::Store> store;

    Corpus() {
        dir =
            std::filesystem::temp_directory_path() / fmt::format("kv-search-bench-{}", ::getpid());
        std::filesystem::create_directories(dir);
        auto opened = kv::store::Store::open_file(dir / "memory.db", keyring);
        if (!opened) throw std::runtime_error(opened.error());
        store.emplace(std::move(*opened));
        auto& db = store->db();
        auto filled = db.transaction(
            [&]() -> kv::Status { return kv::bench::write_corpus_memories(db, *this); });
        if (!filled) throw std::runtime_error(filled.error());
        // The first search loads the vector index from the table; searches after it do not.
        (void)store->search_memories("warm up", unit_vector(), true, 10, std::nullopt);
    }
    ~Corpus() {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// mode 0: words and vector; 1: words alone; 2: vector alone; 3: words and vector in a window
// of seven days.
void BM_SearchMemories(benchmark::State& state) {
    Corpus& c = corpus();
    const int64_t mode = state.range(0);
    const bool with_window = mode == 3;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string query = mode == 2 ? std::string() : c.text(2);
        std::optional<std::vector<float>> vector;
        if (mode != 1) vector = c.unit_vector();
        std::optional<kv::store::TimeWindow> window;
        if (with_window) {
            const int64_t from =
                1'700'000'000'000 +
                int64_t{std::uniform_int_distribution<int>(0, kMemories - 1000)(c.rng)} * 600'000;
            window = kv::store::TimeWindow{from, from + 7 * 86'400'000};
        }
        state.ResumeTiming();
        auto cards = c.store->search_memories(query, vector, true, 10, window);
        if (!cards) state.SkipWithError(cards.error().c_str());
        benchmark::DoNotOptimize(cards);
    }
}
BENCHMARK(BM_SearchMemories)
    ->ArgName("mode")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(300)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
