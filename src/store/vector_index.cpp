#include "store/vector_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv::store {
namespace {

static_assert(std::endian::native == std::endian::little, "the vector blobs are little-endian");

// The small fixed loops below are unrolled on purpose: rolled up, the transposed values go
// through the stack instead of staying in registers.

// Every row's score is one chain of additions in value order, as the scores are defined: a
// sum reordered to run faster would change the last bits and so the ranking. The speed comes
// from running the chains of several rows side by side instead, one row a vector lane, which
// leaves each row's arithmetic exactly as the plain loop below does it (multiply, round, add,
// round; no fused multiply-add).
void score_rows_plain(const int8_t* rows, size_t count, size_t dim, const float* query, float* out) {
    for (size_t r = 0; r < count; ++r) {
        const int8_t* row = rows + r * dim;
        float sum = 0.0f;
        for (size_t j = 0; j < dim; ++j) sum += static_cast<float>(row[j]) * query[j];
        out[r] = sum;
    }
}

#if defined(__SSE2__)
constexpr size_t kGroupRows = 8;   // rows transposed together
constexpr size_t kBlockValues = 16;  // values of each row loaded at once

// The 8-bit values of eight rows (8 bytes, one a row) as 32-bit floats: rows 0-3 and 4-7.
inline void widen(__m128i column8, __m128& low, __m128& high) {
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(column8, column8), 8);
    low = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
    high = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16));
}

// Values j .. j+15 of eight rows, transposed: v[k] holds positions j+2k (low 8 bytes) and
// j+2k+1 (high 8 bytes) of rows 0 to 7.
inline void transpose_group(const int8_t* rows, size_t dim, size_t j, __m128i v[8]) {
    __m128i x[kGroupRows];
    #pragma GCC unroll 8
    for (size_t r = 0; r < kGroupRows; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * dim + j));
    __m128i t[8], u[8];
    #pragma GCC unroll 8
    for (size_t p = 0; p < 4; ++p) {
        t[2 * p] = _mm_unpacklo_epi8(x[2 * p], x[2 * p + 1]);
        t[2 * p + 1] = _mm_unpackhi_epi8(x[2 * p], x[2 * p + 1]);
    }
    #pragma GCC unroll 8
    for (size_t h = 0; h < 2; ++h) {  // rows 0-3, rows 4-7
        const size_t base = 4 * h;
        u[base + 0] = _mm_unpacklo_epi16(t[base + 0], t[base + 2]);
        u[base + 1] = _mm_unpackhi_epi16(t[base + 0], t[base + 2]);
        u[base + 2] = _mm_unpacklo_epi16(t[base + 1], t[base + 3]);
        u[base + 3] = _mm_unpackhi_epi16(t[base + 1], t[base + 3]);
    }
    #pragma GCC unroll 8
    for (size_t q = 0; q < 4; ++q) {
        v[2 * q] = _mm_unpacklo_epi32(u[q], u[4 + q]);
        v[2 * q + 1] = _mm_unpackhi_epi32(u[q], u[4 + q]);
    }
}

// Eight rows at a time, one row a lane (rows 0-3 and 4-7 in two accumulators); the tail of
// the rows runs lane by lane.
void score_block_sse2(const int8_t* rows, size_t dim, const float* query, float* out) {
    __m128 sum_low = _mm_setzero_ps();
    __m128 sum_high = _mm_setzero_ps();
    size_t j = 0;
    for (; j + kBlockValues <= dim; j += kBlockValues) {
        __m128i v[8];
        transpose_group(rows, dim, j, v);
        #pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k) {
            __m128 low, high;
            widen(v[k], low, high);
            const __m128 q0 = _mm_set1_ps(query[j + 2 * k]);
            sum_low = _mm_add_ps(sum_low, _mm_mul_ps(low, q0));
            sum_high = _mm_add_ps(sum_high, _mm_mul_ps(high, q0));
            widen(_mm_unpackhi_epi64(v[k], v[k]), low, high);
            const __m128 q1 = _mm_set1_ps(query[j + 2 * k + 1]);
            sum_low = _mm_add_ps(sum_low, _mm_mul_ps(low, q1));
            sum_high = _mm_add_ps(sum_high, _mm_mul_ps(high, q1));
        }
    }
    _mm_storeu_ps(out, sum_low);
    _mm_storeu_ps(out + 4, sum_high);
    for (; j < dim; ++j) {
        #pragma GCC unroll 8
        for (size_t r = 0; r < kGroupRows; ++r) out[r] += static_cast<float>(rows[r * dim + j]) * query[j];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KV_VECTOR_AVX2 1
// The same lanes eight wide. Only multiplications and additions, never a fused multiply-add:
// the target names AVX2 alone, so the compiler cannot contract them.
// `next` is the group that follows (prefetched while this one is scored), or null.
__attribute__((target("avx2"))) void score_block_avx2(const int8_t* rows, const int8_t* next, size_t dim,
                                                      const float* query, float* out) {
    __m256 sum = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + kBlockValues <= dim; j += kBlockValues) {
        if (next && j % 64 == 0) {  // once a cache line
            #pragma GCC unroll 8
            for (size_t r = 0; r < kGroupRows; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(next + r * dim + j), _MM_HINT_T0);
        }
        __m128i v[8];
        transpose_group(rows, dim, j, v);
        #pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k) {
            const __m256 even = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(v[k]));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(even, _mm256_set1_ps(query[j + 2 * k])));
            const __m256 odd = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_unpackhi_epi64(v[k], v[k])));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(odd, _mm256_set1_ps(query[j + 2 * k + 1])));
        }
    }
    _mm256_storeu_ps(out, sum);
    for (; j < dim; ++j) {
        #pragma GCC unroll 8
        for (size_t r = 0; r < kGroupRows; ++r) out[r] += static_cast<float>(rows[r * dim + j]) * query[j];
    }
}

bool has_avx2() {
    static const bool answer = __builtin_cpu_supports("avx2");
    return answer;
}
#endif
#endif

void score_rows(const int8_t* rows, size_t count, size_t dim, const float* query, float* out) {
    size_t done = 0;
#if defined(__SSE2__)
#if defined(KV_VECTOR_AVX2)
    if (has_avx2()) {
        for (; done + kGroupRows <= count; done += kGroupRows) {
            const int8_t* group = rows + done * dim;
            const int8_t* next = done + 2 * kGroupRows <= count ? group + kGroupRows * dim : nullptr;
            score_block_avx2(group, next, dim, query, out + done);
        }
    }
#endif
    for (; done + kGroupRows <= count; done += kGroupRows) score_block_sse2(rows + done * dim, dim, query, out + done);
#endif
    score_rows_plain(rows + done * dim, count - done, dim, query, out + done);
}

}  // namespace

VectorIndex VectorIndex::load(std::span<const std::pair<int64_t, std::vector<uint8_t>>> rows) {
    VectorIndex index;
    for (const auto& [id, blob] : rows) {
        std::vector<float> vector = vec_from_blob(blob);
        if (index.takes(vector.size())) index.push(id, vector);
    }
    return index;
}

void VectorIndex::push(int64_t id, std::span<const float> vector) {
    if (ids.empty()) dim = static_cast<uint32_t>(vector.size());
    float largest = 0.0f;
    for (float x : vector) {
        if (!std::isnan(x)) largest = std::max(largest, std::fabs(x));
    }
    const float scale = largest > 0.0f ? largest / 127.0f : 1.0f;
    for (float x : vector) {
        float q = std::round(x / scale);  // half away from zero
        if (std::isnan(q)) q = 0.0f;
        rows.push_back(static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f)));
    }
    ids.push_back(id);
    scales.push_back(scale);
}

std::vector<std::pair<int64_t, float>> VectorIndex::top_k(std::span<const float> query, size_t k) const {
    std::vector<std::pair<int64_t, float>> best;
    const size_t n = ids.size();
    if (query.size() != dim || n == 0 || k == 0) return best;
    k = std::min(k, n);

    // A min-heap of the k best (score, row) seen so far: one pass over the rows, and only the
    // k survivors are sorted at the end.
    struct Entry {
        float score;
        size_t row;
    };
    auto worse = [](const Entry& a, const Entry& b) { return a.score > b.score; };
    std::vector<Entry> heap;
    heap.reserve(k + 1);
    auto offer = [&](size_t row, float raw) {
        const float score = raw * scales[row];
        if (heap.size() < k) {
            heap.push_back({score, row});
            std::push_heap(heap.begin(), heap.end(), worse);
        } else if (score > heap.front().score) {
            std::pop_heap(heap.begin(), heap.end(), worse);
            heap.back() = {score, row};
            std::push_heap(heap.begin(), heap.end(), worse);
        }
    };

    // Scores in chunks small enough to stay in the cache, each offered to the heap at once.
    constexpr size_t kChunk = 4096;
    std::vector<float> chunk(std::min(kChunk, n));
    for (size_t first = 0; first < n; first += kChunk) {
        const size_t count = std::min(kChunk, n - first);
        score_rows(rows.data() + first * dim, count, dim, query.data(), chunk.data());
        for (size_t r = 0; r < count; ++r) offer(first + r, chunk[r]);
    }

    std::sort_heap(heap.begin(), heap.end(), worse);  // best first
    best.reserve(heap.size());
    for (const Entry& e : heap) best.emplace_back(ids[e.row], e.score);
    return best;
}

std::vector<uint8_t> vec_to_blob(std::span<const float> vector) {
    std::vector<uint8_t> blob(vector.size() * sizeof(float));
    if (!vector.empty()) std::memcpy(blob.data(), vector.data(), blob.size());
    return blob;
}

std::vector<float> vec_from_blob(std::span<const uint8_t> blob) {
    std::vector<float> vector(blob.size() / sizeof(float));
    if (!vector.empty()) std::memcpy(vector.data(), blob.data(), vector.size() * sizeof(float));
    return vector;
}

}  // namespace kv::store
