#include "store/vector_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
// GCC 12 warns that the "undefined" pass-through operand of the AVX-512 intrinsics may be used
// uninitialised (it is not: every lane is written); its place is the header's own lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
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
// round; no fused multiply-add). One chain is as fast as the latency of an addition allows,
// so the wider kernels keep two chains (two groups of rows) going at once.
void score_rows_plain(const int8_t* rows, size_t count, size_t dim, const float* query,
                      float* out) {
    for (size_t r = 0; r < count; ++r) {
        const int8_t* row = rows + r * dim;
        float sum = 0.0f;
        for (size_t j = 0; j < dim; ++j) sum += static_cast<float>(row[j]) * query[j];
        out[r] = sum;
    }
}

// Values `from` .. dim of `count` rows, added lane by lane to the sums in out. Never inlined:
// inside a function that targets AVX-512 (which brings FMA along) the compiler would fuse the
// multiplication and the addition and change the last bit.
[[gnu::noinline]] void add_remaining_values(const int8_t* rows, size_t count, size_t dim,
                                            size_t from, const float* query, float* out) {
    for (size_t j = from; j < dim; ++j) {
        for (size_t r = 0; r < count; ++r)
            out[r] += static_cast<float>(rows[r * dim + j]) * query[j];
    }
}

#if defined(__SSE2__)
constexpr size_t kGroupRows = 8;     // rows transposed together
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
    for (size_t r = 0; r < kGroupRows; ++r)
        x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * dim + j));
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

// Eight rows at a time, one row a lane (rows 0-3 and 4-7 in two accumulators).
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
    add_remaining_values(rows, kGroupRows, dim, j, query, out);
}

void score_rows_sse2(const int8_t* rows, size_t count, size_t dim, const float* query, float* out) {
    size_t done = 0;
    for (; done + kGroupRows <= count; done += kGroupRows)
        score_block_sse2(rows + done * dim, dim, query, out + done);
    score_rows_plain(rows + done * dim, count - done, dim, query, out + done);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KV_VECTOR_WIDE 1
constexpr size_t kCacheLine = 64;

// Four steps of 16 values read one cache line of every row of a block. Each step asks for a
// quarter of the block's lines `kLinesAhead` lines further along its rows (past the rows' end,
// the first lines of the next block's rows, which follow in memory), so every line is asked for
// once, some sixteen steps before its first use: late enough to stay in the first-level cache
// beside the lines in use, early enough to hide the memory's latency. (Asking for the whole
// next block instead crowds this one out of that cache and helps nothing.)
constexpr size_t kStepsALine = kCacheLine / kBlockValues;
constexpr size_t kLinesAhead = 4;

// Always inlined: on its own the compiler takes a function that only prefetches for one
// without effects, and drops its calls.
[[gnu::always_inline]] inline void prefetch_ahead(const int8_t* rows, const int8_t* next,
                                                  size_t block_rows, size_t dim, size_t step) {
    const size_t row_lines = (dim + kCacheLine - 1) / kCacheLine;
    size_t line = step / kStepsALine + kLinesAhead;
    if (line >= row_lines) {
        line -= row_lines;
        rows = next;
    }
    if (!rows || line >= row_lines) return;
    const size_t share = block_rows / kStepsALine;
    const size_t first = share * (step % kStepsALine);
    for (size_t r = first; r < first + share; ++r)
        _mm_prefetch(reinterpret_cast<const char*>(rows + r * dim + line * kCacheLine),
                     _MM_HINT_T0);
}

// The same lanes eight wide, two groups of eight rows at once. Only multiplications and
// additions, never a fused multiply-add: the target names AVX2 alone, so the compiler cannot
// contract them. `next` is the block that follows (its first lines are prefetched while this
// one is scored), or null.
constexpr size_t kAvx2Rows = 2 * kGroupRows;

__attribute__((target("avx2"))) void score_block_avx2(const int8_t* rows, const int8_t* next,
                                                      size_t dim, const float* query, float* out) {
    __m256 sum[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    const size_t steps = dim / kBlockValues;
    size_t j = 0;
    for (size_t step = 0; step < steps; ++step, j += kBlockValues) {
        prefetch_ahead(rows, next, kAvx2Rows, dim, step);
        __m128i v[2][8];
        transpose_group(rows, dim, j, v[0]);
        transpose_group(rows + kGroupRows * dim, dim, j, v[1]);
#pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k) {
            const __m256 q0 = _mm256_set1_ps(query[j + 2 * k]);
            const __m256 q1 = _mm256_set1_ps(query[j + 2 * k + 1]);
#pragma GCC unroll 2
            for (size_t g = 0; g < 2; ++g) {
                const __m256 even = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(v[g][k]));
                sum[g] = _mm256_add_ps(sum[g], _mm256_mul_ps(even, q0));
            }
#pragma GCC unroll 2
            for (size_t g = 0; g < 2; ++g) {
                const __m256 odd =
                    _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_unpackhi_epi64(v[g][k], v[g][k])));
                sum[g] = _mm256_add_ps(sum[g], _mm256_mul_ps(odd, q1));
            }
        }
    }
    _mm256_storeu_ps(out, sum[0]);
    _mm256_storeu_ps(out + kGroupRows, sum[1]);
    add_remaining_values(rows, kAvx2Rows, dim, j, query, out);
}

__attribute__((target("avx2"))) void score_rows_avx2(const int8_t* rows, size_t count, size_t dim,
                                                     const float* query, float* out) {
    size_t done = 0;
    for (; done + kAvx2Rows <= count; done += kAvx2Rows) {
        const int8_t* block = rows + done * dim;
        const int8_t* next = done + 2 * kAvx2Rows <= count ? block + kAvx2Rows * dim : nullptr;
        score_block_avx2(block, next, dim, query, out + done);
    }
    score_rows_sse2(rows + done * dim, count - done, dim, query, out + done);
}

// Sixteen lanes: two groups of sixteen rows at once. A group's values j .. j+15 are loaded
// four rows to a register, one row a 128-bit lane, so that every step after the loads stays
// within a lane: two unpacks leave each lane with four positions of its four rows, and a byte
// shuffle puts one position's byte at the top of each 32-bit lane, shifted down with its sign.
// AVX-512F brings FMA along: the multiplications and additions are the rounding forms with the
// current rounding, which the compiler never fuses.
constexpr size_t kAvx512GroupRows = 16;
constexpr size_t kAvx512Rows = 2 * kAvx512GroupRows;
#define KV_AVX512 __attribute__((target("avx512f,avx512bw")))

// Rows i, 4+i, 8+i and 12+i of a group, values j .. j+15, one row a 128-bit lane.
KV_AVX512 inline __m512i four_rows(const int8_t* group, size_t dim, size_t i, size_t j) {
    auto at = [&](size_t row) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + row * dim + j));
    };
    __m512i lanes = _mm512_castsi128_si512(at(i));
    lanes = _mm512_inserti32x4(lanes, at(4 + i), 1);
    lanes = _mm512_inserti32x4(lanes, at(8 + i), 2);
    return _mm512_inserti32x4(lanes, at(12 + i), 3);
}

// Values j .. j+15 of a group of sixteen rows: w[b] holds in its lane L, 32-bit lane k, the
// values at position j+4b+k of rows 4L to 4L+3.
KV_AVX512 inline void transpose_sixteen(const int8_t* group, size_t dim, size_t j, __m512i w[4]) {
    const __m512i z0 = four_rows(group, dim, 0, j), z1 = four_rows(group, dim, 1, j);
    const __m512i z2 = four_rows(group, dim, 2, j), z3 = four_rows(group, dim, 3, j);
    const __m512i a0 = _mm512_unpacklo_epi8(z0, z1), a1 = _mm512_unpackhi_epi8(z0, z1);
    const __m512i a2 = _mm512_unpacklo_epi8(z2, z3), a3 = _mm512_unpackhi_epi8(z2, z3);
    w[0] = _mm512_unpacklo_epi16(a0, a2);
    w[1] = _mm512_unpackhi_epi16(a0, a2);
    w[2] = _mm512_unpacklo_epi16(a1, a3);
    w[3] = _mm512_unpackhi_epi16(a1, a3);
}

KV_AVX512 void score_block_avx512(const int8_t* rows, const int8_t* next, size_t dim,
                                  const float* query, float* out) {
    constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
    // pick[k]: byte 4k+d of each 128-bit lane to the top byte of its 32-bit lane d, zeros below.
    const __m512i pick0 = _mm512_set4_epi32(0x03808080, 0x02808080, 0x01808080, 0x00808080);
    const __m512i pick[4] = {pick0, _mm512_add_epi32(pick0, _mm512_set1_epi32(0x04000000)),
                             _mm512_add_epi32(pick0, _mm512_set1_epi32(0x08000000)),
                             _mm512_add_epi32(pick0, _mm512_set1_epi32(0x0c000000))};
    __m512 sum[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    const size_t steps = dim / kBlockValues;
    size_t j = 0;
    for (size_t step = 0; step < steps; ++step, j += kBlockValues) {
        prefetch_ahead(rows, next, kAvx512Rows, dim, step);
        __m512i w[2][4];
        transpose_sixteen(rows, dim, j, w[0]);
        transpose_sixteen(rows + kAvx512GroupRows * dim, dim, j, w[1]);
#pragma GCC unroll 4
        for (size_t b = 0; b < 4; ++b) {
#pragma GCC unroll 4
            for (size_t k = 0; k < 4; ++k) {
                const __m512 q = _mm512_set1_ps(query[j + 4 * b + k]);
#pragma GCC unroll 2
                for (size_t g = 0; g < 2; ++g) {
                    const __m512 v = _mm512_cvtepi32_ps(
                        _mm512_srai_epi32(_mm512_shuffle_epi8(w[g][b], pick[k]), 24));
                    sum[g] = _mm512_add_round_ps(sum[g], _mm512_mul_round_ps(v, q, kRound), kRound);
                }
            }
        }
    }
    _mm512_storeu_ps(out, sum[0]);
    _mm512_storeu_ps(out + kAvx512GroupRows, sum[1]);
    add_remaining_values(rows, kAvx512Rows, dim, j, query, out);
}

KV_AVX512 void score_rows_avx512(const int8_t* rows, size_t count, size_t dim, const float* query,
                                 float* out) {
    size_t done = 0;
    for (; done + kAvx512Rows <= count; done += kAvx512Rows) {
        const int8_t* block = rows + done * dim;
        const int8_t* next = done + 2 * kAvx512Rows <= count ? block + kAvx512Rows * dim : nullptr;
        score_block_avx512(block, next, dim, query, out + done);
    }
    score_rows_avx2(rows + done * dim, count - done, dim, query, out + done);
}
#undef KV_AVX512
#endif
#endif

using ScoreRows = decltype(&score_rows_plain);

// The widest kernel in the list that runs here.
ScoreRows widest_kernel() {
    ScoreRows chosen = score_rows_plain;
    for (const ScoreKernel& kernel : score_kernels())
        if (kernel.runs) chosen = kernel.score;
    return chosen;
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

namespace {

// How many threads score an index of n rows: one below 32,768 rows (starting threads would
// cost more than they save), else up to eight, as the processor has cores.
size_t scan_parts(size_t n) {
    constexpr size_t kParallelRows = 32'768;
    if (n < kParallelRows) return 1;
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace

std::vector<std::pair<int64_t, float>> VectorIndex::top_k(std::span<const float> query,
                                                          size_t k) const {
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

    // The widest kernel this processor runs, chosen once.
    static const ScoreRows score_rows = widest_kernel();

    constexpr size_t kChunk = 4096;
    const size_t parts = scan_parts(n);
    if (parts > 1) {
        // A large index is scored by several threads at once, each its own run of rows into
        // its own part of the scores, and offered to the heap in row order afterwards: the
        // same scores in the same order, so the same ranking, at the speed of several readers.
        std::vector<float> scores(n);
        const size_t per_part = (n / kChunk + parts) / parts * kChunk;
        auto score_part = [&](size_t part) {
            const size_t first = std::min(n, part * per_part);
            const size_t count = std::min(n, first + per_part) - first;
            if (count > 0)
                score_rows(rows.data() + first * dim, count, dim, query.data(),
                           scores.data() + first);
        };
        {
            std::vector<std::jthread> helpers;
            for (size_t part = 1; part < parts; ++part) {
                // A thread the system will not start leaves its rows to this one.
                try {
                    helpers.emplace_back(score_part, part);
                } catch (const std::system_error&) {
                    score_part(part);
                }
            }
            score_part(0);
        }
        for (size_t r = 0; r < n; ++r) offer(r, scores[r]);
    } else {
        // Scores in chunks small enough to stay in the cache, each offered to the heap at once.
        std::vector<float> chunk(std::min(kChunk, n));
        for (size_t first = 0; first < n; first += kChunk) {
            const size_t count = std::min(kChunk, n - first);
            score_rows(rows.data() + first * dim, count, dim, query.data(), chunk.data());
            for (size_t r = 0; r < count; ++r) offer(first + r, chunk[r]);
        }
    }

    std::sort_heap(heap.begin(), heap.end(), worse);  // best first
    best.reserve(heap.size());
    for (const Entry& e : heap) best.emplace_back(ids[e.row], e.score);
    return best;
}

std::span<const ScoreKernel> score_kernels() {
#if defined(KV_VECTOR_WIDE)
    // May run before main (from another file's static value): the feature flags are read first.
    static const bool cpu_read = (__builtin_cpu_init(), true);
    (void)cpu_read;
#endif
    static const ScoreKernel kernels[] = {
        {"plain", true, score_rows_plain},
#if defined(__SSE2__)
        {"sse2", true, score_rows_sse2},
#if defined(KV_VECTOR_WIDE)
        {"avx2", __builtin_cpu_supports("avx2") != 0, score_rows_avx2},
        {"avx512",
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw"),
         score_rows_avx512},
#endif
#endif
    };
    return kernels;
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
