// The row readers beside the memory records, the activities of the recent past with their
// memories, and the similarity of the organisation-memory vector scan.
#include "store/neighbour_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "store/columns.h"
#include "store/vector_index.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

class NeighbourRows : public testing::MemoryStoreTest {
  protected:
    template <class F>
    auto read_one(const std::string& sql, F reader) {
        auto select = db().prepare(sql);
        EXPECT_TRUE(select) << select.error();
        EXPECT_TRUE(store::first_row(*select));
        return reader(*select);
    }
};

TEST_F(NeighbourRows, ActivitiesWithMemoriesSince) {
    testing::ActivityRow a;
    a.url = "https://x.test";
    a.scope = "work";
    a.started_at = 100;
    testing::MemoryRow m;
    m.keep = 2;
    m.title = "Tï";     // 2 characters in 3 bytes
    m.summary = "sum";  // 3
    const int64_t at_since = add_activity(a);
    add_memory(at_since, m);
    a.url.reset();
    a.started_at = 200;
    m.keep = 0;
    add_memory(add_activity(a), m);
    a.started_at = 99;
    add_memory(add_activity(a), m);  // before
    a.started_at = 150;
    add_activity(a);  // no memory
    auto rows = store().activities_with_memories_since(100);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    const store::RetroActivity& first = (*rows)[0];
    EXPECT_EQ(first.id, at_since);
    EXPECT_EQ(first.url, "https://x.test");
    EXPECT_TRUE(first.keep);
    EXPECT_EQ(first.scope, "work");
    EXPECT_EQ(first.kind, "email");
    EXPECT_DOUBLE_EQ(first.confidence, 0.9);
    EXPECT_EQ(first.text_chars, 2u + 3u + 6 * 2u);  // six empty lists of two characters each
    EXPECT_FALSE((*rows)[1].url);
    EXPECT_FALSE((*rows)[1].keep);
}

TEST_F(NeighbourRows, FactRowsAndTheirErrors) {
    const int64_t memory = add_activity_memory();
    exec(
        fmt::format("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                    "created_at) VALUES ({}, 'S', "
                    "'a', 'v', 's|a', 7, 8)",
                    memory));
    auto hit = read_one(
        fmt::format(
            "SELECT {}, m.activity_id, m.title FROM facts f JOIN memories m ON m.id = f.memory_id",
            store::kFactColumns),
        store::fact_hit_from_row);
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(hit->fact.subject, "S");
    EXPECT_EQ(hit->fact.as_of, 7);
    EXPECT_EQ(hit->fact.origin, "model");
    EXPECT_EQ(hit->fact.owner, "unknown");
    EXPECT_TRUE(hit->fact.conflicts.empty());
    EXPECT_EQ(hit->title, "A title");
    auto broken = read_one("SELECT 1, 2, 'S', NULL, 'v', 7, 'o', 'w', 's'", store::fact_from_row);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Invalid column type Null at index: 3, name: NULL");
}

TEST_F(NeighbourRows, ReadersByPosition) {
    auto entity = read_one("SELECT 4, 'person', 'Anna', 3, 10, 20", store::entity_from_row);
    EXPECT_EQ(*entity, (store::Entity{4, "person", "Anna", 3, 10, 20}));
    auto task =
        read_one("SELECT 1, 2, 'Do it', 'open', 5, 'Title', 'Mail', 6, 7", store::task_from_row);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->activity_id, 7);
    EXPECT_FALSE(task->closed_by);
    EXPECT_EQ(*read_one("SELECT 9, 'Bob', 3, 'unread'", store::person_from_row),
              (store::PersonRow{9, "Bob", 3}));
    EXPECT_EQ(*read_one("SELECT 'push', 4", store::value_count_from_row),
              std::make_pair(std::string("push"), int64_t{4}));
    EXPECT_EQ(*read_one("SELECT 86400000, 12", store::integer_pair_from_row),
              std::make_pair(int64_t{86400000}, int64_t{12}));
    EXPECT_FALSE(read_one("SELECT 1.5, 12", store::integer_pair_from_row));  // a real is no integer
    auto open = read_one("SELECT 3, 'email', NULL", store::open_task_memory_from_row);
    EXPECT_EQ(*open, (store::OpenTaskMemory{3, "email", std::nullopt}));
    auto org = read_one(
        "SELECT 'i', 'o', 'k', 't', 's', 'c', 'team', 'An', 'a@x', 1, 2, NULL, 'src', 'extra'",
        store::OrgMemory::from_row);
    ASSERT_TRUE(org) << org.error();
    EXPECT_FALSE(org->occurred_at);
    EXPECT_EQ(org->source, "src");
}

TEST(OrgVectorSimilarity, SharedComponentsAndFullNorm) {
    const std::vector<float> stored{3, 4, 12};  // norm 13
    const auto blob = store::vec_to_blob(stored);
    const std::vector<float> query{1, 0};
    EXPECT_FLOAT_EQ(store::org_vector_similarity(blob, query, 1.0f), 3.0f / 13.0f);
    std::vector<uint8_t> ten_bytes = store::vec_to_blob(std::vector<float>{1, 0});
    ten_bytes.push_back(0);
    ten_bytes.push_back(0);
    EXPECT_FLOAT_EQ(store::org_vector_similarity(ten_bytes, query, 1.0f), 1.0f);
    const auto zeros = store::vec_to_blob(std::vector<float>{0, 0});
    EXPECT_EQ(store::org_vector_similarity(zeros, query, 1.0f), 0.0f);
}

TEST(OrgVectorSimilarity, LongVectorsOfAnyLengthMatchTheCosine) {
    // Lengths around and past the blocks the sum is taken in, stored and query apart.
    const std::vector<std::pair<size_t, size_t>> lengths{
        {7, 7}, {8, 8}, {9, 9}, {17, 5}, {5, 17}, {768, 768}, {770, 768}, {768, 770}, {768, 3}};
    for (const auto& [stored_length, query_length] : lengths) {
        std::vector<float> stored(stored_length);
        std::vector<float> query(query_length);
        for (size_t i = 0; i < stored_length; ++i)
            stored[i] = std::sin(static_cast<float>(i) * 0.7f) + 0.1f;
        for (size_t i = 0; i < query_length; ++i) query[i] = std::cos(static_cast<float>(i) * 0.3f);
        double dot = 0;
        double stored_squares = 0;
        double query_squares = 0;
        for (size_t i = 0; i < std::min(stored_length, query_length); ++i)
            dot += double{stored[i]} * query[i];
        for (float x : stored) stored_squares += double{x} * x;
        for (float x : query) query_squares += double{x} * x;
        const double expected = dot / (std::sqrt(stored_squares) * std::sqrt(query_squares));
        const float got = store::org_vector_similarity(
            store::vec_to_blob(stored), query, static_cast<float>(std::sqrt(query_squares)));
        EXPECT_NEAR(got, expected, 1e-5)
            << stored_length << " stored, " << query_length << " in the query";
    }
}

TEST_F(NeighbourRows, TheOrgVectorScanPassesOverUnreadableRows) {
    auto rows = db().prepare(
        "SELECT 1, x'0000803f' UNION ALL SELECT 2, 'text' UNION ALL SELECT 3, x'00000040'");
    ASSERT_TRUE(rows);
    auto scored = store::scan_org_vectors(*rows, std::vector<float>{1}, 1.0f);
    ASSERT_TRUE(scored);
    EXPECT_EQ(*scored, (std::vector<std::pair<int64_t, float>>{{1, 1.0f}, {3, 1.0f}}));
}

}  // namespace
}  // namespace kv
