// The in-memory form of one vector table (memory_vectors or file_vectors): every row's values
// scaled to signed 8-bit numbers with one scale per row, a quarter of the 32-bit size. The
// Store holds one for memories and one for file chunks, each in a cell that is empty until a
// vector search loads it; all of it is touched only while the Store lock is held, on the
// thread that holds it.
//
// Also the blob format of the vector tables: the values in order, IEEE-754 32-bit floats,
// 4 bytes each, little-endian, no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::store {

struct VectorIndex {
    std::vector<int64_t> ids;   // one per row, in row order
    std::vector<int8_t> rows;   // `dim` values a row, rows one after the other
    std::vector<float> scales;  // one per row: stored value × scale ≈ the vector's value
    uint32_t dim = 0;

    // An index of the rows in order: the first row fixes `dim`, later rows of another length
    // are skipped. No rows (or only empty vectors) give an empty index with `dim` 0.
    [[nodiscard]] static VectorIndex load(
        std::span<const std::pair<int64_t, std::vector<uint8_t>>> rows);

    // Whether `push` may take a vector of this length: one of `dim` values, or any non-empty
    // vector while the index has no rows (it then fixes `dim`).
    [[nodiscard]] bool takes(size_t length) const {
        return length > 0 && (length == dim || ids.empty());
    }

    // Appends one row, quantised with scale = largest magnitude / 127 (1.0 for a vector of
    // zeros), each value rounded half away from zero and clamped to -127..127, NaN as 0. The
    // caller checks `takes` first.
    void push(int64_t id, std::span<const float> vector);

    // The k best (id, score) pairs, best first; score = (the row's values times the query's,
    // summed in value order in 32-bit floats) × the row's scale. Empty when the query's length
    // is not `dim` or the index has no rows. Ties come in no defined order.
    [[nodiscard]] std::vector<std::pair<int64_t, float>> top_k(std::span<const float> query,
                                                               size_t k) const;

    [[nodiscard]] size_t size() const { return ids.size(); }
};

// One way of scoring rows: `score` writes to out[r] the sum of row r's values times the query's,
// in value order in 32-bit floats, for `count` rows of `dim` values one after the other. Every
// kernel gives the same bits as the plain loop; the wider ones only run more rows side by side.
struct ScoreKernel {
    std::string_view name;
    bool runs;  // whether this processor has the kernel's instructions
    void (*score)(const int8_t* rows, size_t count, size_t dim, const float* query, float* out);
};

// The kernels of this build, plainest first ("plain", then "sse2", "avx2", "avx512" where the
// compiler targets x86-64). `top_k` uses the last one that runs on this processor, chosen once.
[[nodiscard]] std::span<const ScoreKernel> score_kernels();

// The blob of a vector, and the vector of a blob (1 to 3 trailing bytes are ignored).
[[nodiscard]] std::vector<uint8_t> vec_to_blob(std::span<const float> vector);
[[nodiscard]] std::vector<float> vec_from_blob(std::span<const uint8_t> blob);

}  // namespace kv::store
