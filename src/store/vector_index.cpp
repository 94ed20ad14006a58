#include "store/vector_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv::store {
namespace {

static_assert(std::endian::native == std::endian::little, "the vector blobs are little-endian");

// Scores of rows [first, first + count): every row's products are added in value order, as
// the scores are defined, so a row's sum is one chain of dependent additions. The chains of
// several rows are run side by side so that the processor overlaps them; this changes no
// result, unlike summing one row in a different order would.
template <size_t Lanes>
void score_block(const int8_t* rows, size_t dim, const float* query, float* out) {
    float sum[Lanes] = {};
    for (size_t j = 0; j < dim; ++j) {
        const float q = query[j];
        for (size_t r = 0; r < Lanes; ++r) sum[r] += static_cast<float>(rows[r * dim + j]) * q;
    }
    for (size_t r = 0; r < Lanes; ++r) out[r] = sum[r];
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
    rows.reserve(rows.size() + vector.size());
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

    constexpr size_t kLanes = 4;
    const int8_t* data = rows.data();
    float block[kLanes];
    size_t row = 0;
    for (; row + kLanes <= n; row += kLanes) {
        score_block<kLanes>(data + row * dim, dim, query.data(), block);
        for (size_t r = 0; r < kLanes; ++r) offer(row + r, block[r]);
    }
    for (; row < n; ++row) {
        score_block<1>(data + row * dim, dim, query.data(), block);
        offer(row, block[0]);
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
