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

#include "platform/memory_keyring.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "store/store.h"
#include "percentile.h"
#include "random_vectors.h"
#include "word_corpus.h"

namespace {

constexpr int kMemories = 100'000;
constexpr size_t kDim = 768;
constexpr int kWords = 5'000;

struct Corpus {
    std::filesystem::path dir;
    kv::platform::MemoryKeyring keyring;
    std::optional<kv::store::Store> store;
    std::mt19937 rng{11};
    kv::bench::WordCorpus corpus_words{kWords, 'o'};

    std::vector<float> unit_vector() { return kv::bench::unit_vector(rng, kDim); }
    std::string text(int count) { return corpus_words.text(rng, count); }

    Corpus() {
        dir = std::filesystem::temp_directory_path() / fmt::format("kv-search-bench-{}", ::getpid());
        std::filesystem::create_directories(dir);
        auto opened = kv::store::Store::open_file(dir / "memory.db", keyring);
        if (!opened) throw std::runtime_error(opened.error());
        store.emplace(std::move(*opened));
        auto& db = store->db();
        auto filled = db.transaction([&]() -> kv::Status {
            auto activity = KV_TRY(db.prepare(
                "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES (?1, ?2, ?3, ?4, 'work')"));
            auto memory = KV_TRY(db.prepare(
                "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, keep, confidence, model, "
                "group_key) VALUES (?1, ?2, 'document', ?3, ?4, ?5, ?6, 0.8, 'qwen', ?7)"));
            auto vector = KV_TRY(db.prepare("INSERT INTO memory_vectors(memory_id, model, vec) VALUES (?1, 'nomic', ?2)"));
            for (int i = 0; i < kMemories; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                const std::string title = text(5);
                activity.reset();
                activity.bind_all("Editor", title, start, start + 300'000);
                KV_TRY(activity.run());
                memory.reset();
                memory.bind_all(db.last_insert_rowid(), start, title, text(30),
                                fmt::format("[\"{}\"]", corpus_words.word(rng)), i % 5 != 0,
                                fmt::format("editor|{}", i % 20'000));
                KV_TRY(memory.run());
                const std::vector<uint8_t> blob = kv::store::vec_to_blob(unit_vector());
                vector.reset();
                vector.bind_all(db.last_insert_rowid(), kv::store::Blob(blob));
                KV_TRY(vector.run());
            }
            return kv::ok();
        });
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
            const int64_t from = 1'700'000'000'000 + int64_t{std::uniform_int_distribution<int>(0, kMemories - 1000)(c.rng)} * 600'000;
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
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
