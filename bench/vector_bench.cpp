// Top-k over 100,000 rows of 768 values: the int8 index (VectorIndex::top_k) against a plain
// float brute force over the same vectors, and against the memory-bandwidth bound of reading
// the int8 rows once (a plain sum over the same bytes, the least any scan of them can cost).
// BM_Int8TopKToReadRatio runs a top-k and a reading in turn and prints the ratio of their
// medians, so that both meet the same load of a shared machine; BM_Int8Score runs each kernel
// this processor has over all rows, one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "random_vectors.h"
#include "store/vector_index.h"

namespace {

constexpr size_t kRows = 100'000;
constexpr size_t kDim = 768;
constexpr size_t kK = 56;  // what a search for 10 memories asks of the index (4 × 10 + 16)

struct Data {
    std::vector<float> floats;  // row-major, kRows × kDim
    kv::store::VectorIndex index;
    std::vector<float> query;
    Data() {
        std::mt19937 rng(42);
        floats.reserve(kRows * kDim);
        index.ids.reserve(kRows);
        index.rows.reserve(kRows * kDim);
        index.scales.reserve(kRows);
        for (size_t i = 0; i < kRows; ++i) {
            std::vector<float> v = kv::bench::unit_vector(rng, kDim);
            floats.insert(floats.end(), v.begin(), v.end());
            index.push(static_cast<int64_t>(i), v);
        }
        query = kv::bench::unit_vector(rng, kDim);
    }
};

const Data& data() {
    static const Data d;
    return d;
}

void BM_Int8TopK(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(d.index.top_k(d.query, kK));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kDim));
}
BENCHMARK(BM_Int8TopK)->Unit(benchmark::kMillisecond);

// The float brute force a first version would write: every row's dot product with the query
// in value order, then a partial sort of all scores.
void BM_FloatBruteForceTopK(benchmark::State& state) {
    const Data& d = data();
    std::vector<std::pair<float, size_t>> scores(kRows);
    for (auto _ : state) {
        for (size_t r = 0; r < kRows; ++r) {
            const float* row = d.floats.data() + r * kDim;
            float sum = 0;
            for (size_t j = 0; j < kDim; ++j) sum += row[j] * d.query[j];
            scores[r] = {sum, r};
        }
        std::partial_sort(scores.begin(), scores.begin() + kK, scores.end(), std::greater<>());
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kRows * kDim * sizeof(float)));
}
BENCHMARK(BM_FloatBruteForceTopK)->Unit(benchmark::kMillisecond);

// Reading the int8 rows once with 64-bit loads and nothing else: the bound of any scan.
uint64_t read_rows_once(const Data& d) {
    const auto* words = reinterpret_cast<const uint64_t*>(d.index.rows.data());
    const size_t count = d.index.rows.size() / sizeof(uint64_t);
    uint64_t a = 0, b = 0, c = 0, e = 0;
    for (size_t i = 0; i + 4 <= count; i += 4) {
        a ^= words[i];
        b ^= words[i + 1];
        c ^= words[i + 2];
        e ^= words[i + 3];
    }
    return a ^ b ^ c ^ e;
}

void BM_Int8RowsReadOnce(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(read_rows_once(d));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kDim));
}
BENCHMARK(BM_Int8RowsReadOnce)->Unit(benchmark::kMillisecond);

template <typename F>
double milliseconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A top-k and a reading of the rows in turn, each timed alone; the iteration's time is the
// top-k's. Counters: the medians of both and their ratio (the target is at most 1.5).
void BM_Int8TopKToReadRatio(benchmark::State& state) {
    const Data& d = data();
    std::vector<double> top, read;
    for (auto _ : state) {
        top.push_back(milliseconds([&] { benchmark::DoNotOptimize(d.index.top_k(d.query, kK)); }));
        read.push_back(milliseconds([&] { benchmark::DoNotOptimize(read_rows_once(d)); }));
        state.SetIterationTime(top.back() / 1000);
    }
    state.counters["topk_ms"] = median(top);
    state.counters["read_ms"] = median(read);
    state.counters["ratio_to_read"] = median(top) / median(read);
}
BENCHMARK(BM_Int8TopKToReadRatio)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// One kernel's scores of every row (no selection), by the kernel's place in score_kernels().
void BM_Int8Score(benchmark::State& state) {
    const Data& d = data();
    const kv::store::ScoreKernel& kernel =
        kv::store::score_kernels()[static_cast<size_t>(state.range(0))];
    if (!kernel.runs) {
        state.SkipWithError("this processor lacks the kernel's instructions");
        return;
    }
    std::vector<float> scores(kRows);
    for (auto _ : state) {
        kernel.score(d.index.rows.data(), kRows, kDim, d.query.data(), scores.data());
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetLabel(std::string(kernel.name));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kDim));
}
BENCHMARK(BM_Int8Score)
    ->DenseRange(0, static_cast<int64_t>(kv::store::score_kernels().size()) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
