// Top-k over 100,000 rows of 768 values: the int8 index (VectorIndex::top_k) against a plain
// float brute force over the same vectors, and against the memory-bandwidth bound of reading
// the int8 rows once (a plain sum over the same bytes, the least any scan of them can cost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kDim * sizeof(float)));
}
BENCHMARK(BM_FloatBruteForceTopK)->Unit(benchmark::kMillisecond);

// Reading the int8 rows once with 64-bit loads and nothing else: the bound of any scan.
void BM_Int8RowsReadOnce(benchmark::State& state) {
    const Data& d = data();
    const auto* words = reinterpret_cast<const uint64_t*>(d.index.rows.data());
    const size_t count = d.index.rows.size() / sizeof(uint64_t);
    for (auto _ : state) {
        uint64_t a = 0, b = 0, c = 0, e = 0;
        for (size_t i = 0; i + 4 <= count; i += 4) {
            a ^= words[i];
            b ^= words[i + 1];
            c ^= words[i + 2];
            e ^= words[i + 3];
        }
        benchmark::DoNotOptimize(a ^ b ^ c ^ e);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kDim));
}
BENCHMARK(BM_Int8RowsReadOnce)->Unit(benchmark::kMillisecond);

}  // namespace
