// The vector blob format, the quantised in-memory index, and the memory vectors of the Store:
// lazy loading, appending, forgetting on a repeated id, and the database check of candidates.
#include "store/vector_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "support/memory_fixture.h"

namespace kv {
namespace {

using store::VectorIndex;

TEST(VectorIndex, QuantisesEachRowWithItsOwnScale) {
    VectorIndex index;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    index.push(1, std::vector<float>{0.5f, -1.0f, 0.25f});
    index.push(2, std::vector<float>{0.0f, 0.0f, 0.0f});
    index.push(3, std::vector<float>{nan, 2.0f, -0.01f});
    EXPECT_EQ(index.dim, 3u);
    EXPECT_EQ(index.rows, (std::vector<int8_t>{64, -127, 32, 0, 0, 0, 0, 127, -1}));
    EXPECT_FLOAT_EQ(index.scales[0], 1.0f / 127.0f);
    EXPECT_EQ(index.scales[1], 1.0f);
    EXPECT_FLOAT_EQ(index.scales[2], 2.0f / 127.0f);
    auto scored = index.top_k(std::vector<float>{1.0f, 0.0f, 0.0f}, 3);
    ASSERT_EQ(scored.size(), 3u);
    EXPECT_EQ(scored[0].first, 1);
    EXPECT_FLOAT_EQ(scored[0].second, 64.0f / 127.0f);
    EXPECT_EQ(scored[1].second, 0.0f);  // the zero row and the NaN value score 0
    EXPECT_EQ(scored[2].second, 0.0f);
}

TEST(VectorIndex, TopKIsBestFirstAndCutToK) {
    VectorIndex index;
    for (int i = 0; i < 11; ++i)
        index.push(100 + i, std::vector<float>{static_cast<float>(i), 10.0f});
    auto best = index.top_k(std::vector<float>{1.0f, 0.0f}, 3);
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].first, 110);
    EXPECT_EQ(best[1].first, 109);
    EXPECT_EQ(best[2].first, 108);
    EXPECT_EQ(index.top_k(std::vector<float>{1.0f, 0.0f}, 50).size(), 11u);
    EXPECT_TRUE(index.top_k(std::vector<float>{1.0f}, 3).empty());  // wrong length
    EXPECT_TRUE(VectorIndex{}.top_k(std::vector<float>{}, 3).empty());
}

// The scan runs several rows side by side in vector lanes; every score must still be exactly
// the plain sum in value order, whatever the row count and length.
TEST(VectorIndex, ScoresAreExactlyThePlainSumInValueOrder) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    for (size_t dim : {3u, 16u, 77u, 768u}) {
        VectorIndex index;
        for (int64_t id = 0; id < 203; ++id) {
            std::vector<float> v(dim);
            for (float& x : v) x = normal(rng);
            index.push(id, v);
        }
        std::vector<float> query(dim);
        for (float& x : query) x = normal(rng);
        auto all = index.top_k(query, 203);
        ASSERT_EQ(all.size(), 203u);
        for (auto [id, score] : all) {
            float sum = 0.0f;
            for (size_t j = 0; j < dim; ++j)
                sum += static_cast<float>(index.rows[static_cast<size_t>(id) * dim + j]) * query[j];
            EXPECT_EQ(score, sum * index.scales[static_cast<size_t>(id)])
                << "dim " << dim << " row " << id;
        }
        for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].second, all[i].second);
    }
}

// A large index is scored in parts side by side: every row still comes back once, with the
// plain sum as its score, also around the ends of the parts (a row count that is no multiple
// of anything the scan divides by).
TEST(VectorIndex, LargeIndexScoredInPartsScoresEveryRowOnceLikeThePlainLoop) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    constexpr size_t kDim = 5;
    constexpr int64_t kRows = 70'001;
    VectorIndex index;
    for (int64_t id = 0; id < kRows; ++id) {
        std::vector<float> v(kDim);
        for (float& x : v) x = normal(rng);
        index.push(id, v);
    }
    std::vector<float> query(kDim);
    for (float& x : query) x = normal(rng);
    const auto all = index.top_k(query, kRows);
    ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
    std::vector<int> seen(kRows, 0);
    for (auto [id, score] : all) {
        ASSERT_GE(id, 0);
        ASSERT_LT(id, kRows);
        ++seen[static_cast<size_t>(id)];
        float sum = 0.0f;
        for (size_t j = 0; j < kDim; ++j)
            sum += static_cast<float>(index.rows[static_cast<size_t>(id) * kDim + j]) * query[j];
        ASSERT_EQ(score, sum * index.scales[static_cast<size_t>(id)]) << "row " << id;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kRows);
    for (size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i - 1].second, all[i].second);
}

// Every kernel that this processor runs gives the plain loop's bits, for row counts around
// each kernel's block of rows (8, 16, 32) and lengths around its block of values (16), with
// query values from products below the normal range to sums near a million million.
TEST(VectorIndex, EveryKernelThisProcessorRunsScoresLikeThePlainLoop) {
    const std::span<const store::ScoreKernel> kernels = store::score_kernels();
    ASSERT_EQ(kernels.front().name, "plain");
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(-127, 127);
    std::normal_distribution<float> normal;
    std::uniform_int_distribution<int> exponent(-140, 30);
    struct Shape {
        size_t rows;
        size_t dim;
    };
    const Shape shapes[] = {{1, 1},    {7, 3},    {8, 16},   {9, 17},   {15, 31},
                            {16, 32},  {17, 47},  {31, 64},  {32, 15},  {33, 77},
                            {64, 768}, {65, 768}, {97, 300}, {203, 768}};
    for (const Shape& shape : shapes) {
        std::vector<int8_t> rows(shape.rows * shape.dim);
        for (int8_t& x : rows) x = static_cast<int8_t>(value(rng));
        std::vector<float> query(shape.dim);
        for (float& x : query) x = std::ldexp(normal(rng), exponent(rng));
        std::vector<float> plain(shape.rows), scored(shape.rows);
        kernels.front().score(rows.data(), shape.rows, shape.dim, query.data(), plain.data());
        for (const store::ScoreKernel& kernel : kernels) {
            if (!kernel.runs) continue;
            std::fill(scored.begin(), scored.end(), -1.0f);
            kernel.score(rows.data(), shape.rows, shape.dim, query.data(), scored.data());
            for (size_t r = 0; r < shape.rows; ++r)
                ASSERT_EQ(std::bit_cast<uint32_t>(scored[r]), std::bit_cast<uint32_t>(plain[r]))
                    << kernel.name << ": " << shape.rows << " rows of " << shape.dim << ", row "
                    << r;
        }
    }
    std::string ran;
    for (const store::ScoreKernel& kernel : kernels)
        if (kernel.runs) ran += std::string(ran.empty() ? "" : " ") + std::string(kernel.name);
    ::testing::Test::RecordProperty("kernels", ran);
}

TEST(VectorIndex, LoadKeepsTheFirstRowsLength) {
    std::vector<float> three{1, 2, 3};
    std::vector<float> two{1, 2};
    const std::pair<int64_t, std::vector<uint8_t>> rows[] = {{1, store::vec_to_blob(three)},
                                                             {2, store::vec_to_blob(two)},
                                                             {3, store::vec_to_blob(three)}};
    VectorIndex index = VectorIndex::load(rows);
    EXPECT_EQ(index.ids, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(index.dim, 3u);
    EXPECT_EQ(VectorIndex::load({}).dim, 0u);
}

TEST(VectorBlob, LittleEndianFloatsWithoutHeader) {
    auto blob = store::vec_to_blob(std::vector<float>{1.0f, -2.5f});
    EXPECT_EQ(blob, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
    std::vector<uint8_t> long_blob(3073, 0);
    EXPECT_EQ(store::vec_from_blob(long_blob).size(), 768u);
    EXPECT_EQ(store::vec_from_blob(blob), (std::vector<float>{1.0f, -2.5f}));
}

class MemoryVectors : public testing::MemoryStoreTest {
  protected:
    std::vector<int64_t> ids_of(const std::vector<std::pair<int64_t, float>>& pairs) {
        std::vector<int64_t> ids;
        for (auto& [id, score] : pairs) ids.push_back(id);
        return ids;
    }
    std::vector<std::pair<int64_t, float>> search(std::vector<float> query, bool kept_only = false,
                                                  uint32_t limit = 10) {
        auto found = store().semantic_memories(query, kept_only, limit);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::vector<std::pair<int64_t, float>>{};
    }
};

TEST_F(MemoryVectors, IndexLoadsOnFirstSearchAndFollowsStores) {
    const int64_t a = add_activity_memory();
    const int64_t b = add_activity_memory();
    ASSERT_TRUE(store().put_memory_vector(a, "nomic", std::vector<float>{1, 0}));
    EXPECT_FALSE(store().memory_index());  // stored before any search: only the table has it
    EXPECT_EQ(ids_of(search({1, 0})), (std::vector<int64_t>{a}));
    ASSERT_TRUE(store().memory_index());
    ASSERT_TRUE(store().put_memory_vector(b, "nomic", std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(store().memory_index()->size(), 2u);  // appended
    ASSERT_TRUE(store().put_memory_vector(b, "nomic", std::vector<float>{1, 0, 0}));
    EXPECT_FALSE(store().memory_index());  // a repeated id forgets the index
    auto found = search({0, 1});
    ASSERT_EQ(found.size(), 1u);  // b's new vector has another length than the first row read
    EXPECT_EQ(found[0].first, a);
    EXPECT_EQ(text_of("SELECT COUNT(*) || model FROM memory_vectors WHERE memory_id = " +
                      std::to_string(b)),
              "1nomic");
}

TEST_F(MemoryVectors, ARepeatedIdAnswersWithTheNewVector) {
    const int64_t a = add_activity_memory();
    ASSERT_TRUE(store().put_memory_vector(a, "m", std::vector<float>{1, 0}));
    ASSERT_EQ(search({1, 0}).size(), 1u);
    ASSERT_TRUE(store().put_memory_vector(a, "m2", std::vector<float>{0, 1}));
    auto found = search({0, 1});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].second, 1.0f, 1e-6);
    EXPECT_EQ(text_of("SELECT model FROM memory_vectors"), "m2");
}

TEST_F(MemoryVectors, AnIndexLoadedFromAnEmptyTableTakesTheFirstVectorsLength) {
    EXPECT_TRUE(search({1, 0}).empty());
    ASSERT_TRUE(store().memory_index());
    const int64_t a = add_activity_memory();
    ASSERT_TRUE(store().put_memory_vector(a, "m", std::vector<float>{1, 0}));
    EXPECT_EQ(store().memory_index()->dim, 2u);
    EXPECT_EQ(ids_of(search({1, 0})), (std::vector<int64_t>{a}));
}

TEST_F(MemoryVectors, CandidatesAreCheckedAgainstTheDatabase) {
    testing::MemoryRow kept, ignored, rescued, plain;
    ignored.feedback = "ignore";
    rescued.keep = 0;
    rescued.feedback = "keep";
    plain.keep = 0;
    const int64_t k = add_activity_memory({}, kept);
    const int64_t i = add_activity_memory({}, ignored);
    const int64_t r = add_activity_memory({}, rescued);
    const int64_t p = add_activity_memory({}, plain);
    const int64_t gone = add_activity_memory();
    for (int64_t id : {k, i, r, p, gone})
        ASSERT_TRUE(store().put_memory_vector(id, "m", std::vector<float>{1, 0}));
    ASSERT_EQ(search({1, 0}).size(), 5u);  // loaded
    exec("DELETE FROM memories WHERE id = " + std::to_string(gone));
    auto all = ids_of(search({1, 0}));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int64_t>{k, i, r, p}));
    auto kept_ids = ids_of(search({1, 0}, true));
    std::sort(kept_ids.begin(), kept_ids.end());
    EXPECT_EQ(kept_ids, (std::vector<int64_t>{k, r}));
    EXPECT_EQ(search({1, 0}, false, 2).size(), 2u);
    EXPECT_TRUE(search({1, 0, 0}).empty());  // a query of another length
}

TEST_F(MemoryVectors, AVectorForNoMemoryFailsAndChangesNothing) {
    ASSERT_EQ(search({1, 0}).size(), 0u);
    auto stored = store().put_memory_vector(999, "m", std::vector<float>{1, 0});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(store().memory_index()->size(), 0u);
    EXPECT_EQ(int_of("SELECT COUNT(*) + 1 FROM memory_vectors"), 1);
}

TEST_F(MemoryVectors, MemoriesWithoutVectorsNewestFirst) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(add_activity_memory());
    ASSERT_TRUE(store().put_memory_vector(ids[19], "m", std::vector<float>{1}));
    ASSERT_TRUE(store().put_memory_vector(ids[10], "m", std::vector<float>{1}));
    auto waiting = store().memories_without_vectors(16);
    ASSERT_TRUE(waiting);
    std::vector<int64_t> expected;
    for (int i = 18; expected.size() < 16; --i)
        if (i != 10) expected.push_back(ids[i]);
    EXPECT_EQ(*waiting, expected);
    exec("DELETE FROM memory_vectors WHERE memory_id = " + std::to_string(ids[19]));
    EXPECT_EQ(store().memories_without_vectors(1)->front(), ids[19]);
}

TEST_F(MemoryVectors, DropVectorCacheForgetsBothIndexes) {
    ASSERT_EQ(search({1}).size(), 0u);
    store().file_index() = VectorIndex{};
    store().drop_vector_cache();
    EXPECT_FALSE(store().memory_index());
    EXPECT_FALSE(store().file_index());
}

}  // namespace
}  // namespace kv
