// The entity graph on a real encrypted database: the most mentioned entities as nodes, and the
// pairs of them that share memories as edges, equal to what the whole-table pair statement
// gives once filtered to the nodes; a failing read is the call's error.
#include "store/entity_graph.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/knowledge_rows.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using store::GraphEdge;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPairsQuery =
    "SELECT a.entity_id, b.entity_id, COUNT(*) FROM memory_entities a JOIN memory_entities b\n"
    "    ON a.memory_id = b.memory_id AND a.entity_id < b.entity_id GROUP BY a.entity_id, "
    "b.entity_id";

class EntityGraphTest : public MemoryStoreTest {
  protected:
    void entity(int64_t id, int64_t mentions) {
        exec(
            fmt::format("INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, "
                        "mentions) VALUES "
                        "({0}, 'person', 'E{0}', 'e{0}', 1, 2, {1})",
                        id, mentions));
    }
    // A memory naming the entities.
    int64_t named(std::initializer_list<int64_t> entities, MemoryRow m = {}) {
        const int64_t memory = memory_at(++clock_ * 1'000, 10, std::move(m));
        for (int64_t id : entities)
            exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})",
                             memory, id));
        return memory;
    }
    store::EntityGraph graph(uint32_t limit, int64_t min_mentions) {
        auto g = store().entity_graph(limit, min_mentions);
        EXPECT_TRUE(g) << g.error();
        return g.value_or(store::EntityGraph{});
    }
    static std::vector<int64_t> node_ids(const store::EntityGraph& g) {
        std::vector<int64_t> ids;
        for (const store::Entity& e : g.nodes) ids.push_back(e.id);
        return ids;
    }
    int64_t clock_ = 0;
};

TEST_F(EntityGraphTest, NodesAreTheMostMentionedAndEdgesJoinThem) {
    EXPECT_EQ(graph(10, 1), store::EntityGraph{});

    entity(1, 5);
    entity(2, 9);
    entity(3, 2);
    entity(4, 1);  // below a minimum of 2
    entity(5, 4);  // shares nothing
    for (int i = 0; i < 3; ++i) named({2, 1});
    named({1, 3, 2}, judged(1, "ignore"));  // still counted
    named({3, 4});
    named({4, 1});
    named({4, 1});

    const store::EntityGraph all = graph(10, 2);
    EXPECT_THAT(node_ids(all), ElementsAre(2, 1, 5, 3));
    EXPECT_EQ(all.nodes.front(), (store::Entity{2, "person", "E2", 9, 1, 2}));
    EXPECT_THAT(all.edges, ElementsAre(GraphEdge{1, 2, 4}, GraphEdge{1, 3, 1}, GraphEdge{2, 3, 1}));

    // Only the edge between the two most mentioned entities of the three in one memory.
    const store::EntityGraph two = graph(2, 1);
    EXPECT_THAT(node_ids(two), ElementsAre(2, 1));
    EXPECT_THAT(two.edges, ElementsAre(GraphEdge{1, 2, 4}));

    EXPECT_THAT(graph(0, 1).nodes, IsEmpty());
    EXPECT_THAT(graph(10, 100).edges, IsEmpty());
}

TEST_F(EntityGraphTest, EdgesEqualTheWholeTableStatementFilteredToTheNodes) {
    std::mt19937 rng(7);
    for (int64_t id = 1; id <= 60; ++id) entity(id, 61 - id);
    std::uniform_int_distribution<int64_t> pick(1, 60);
    for (int m = 0; m < 300; ++m) {
        std::unordered_set<int64_t> ids;
        while (ids.size() < 1 + static_cast<size_t>(m % 6)) ids.insert(pick(rng));
        const int64_t memory = memory_at(++clock_ * 1'000, 10);
        for (int64_t id : ids)
            exec(fmt::format("INSERT INTO memory_entities(memory_id, entity_id) VALUES ({}, {})",
                             memory, id));
    }
    for (uint32_t limit : {1u, 7u, 25u, 60u}) {
        const store::EntityGraph g = graph(limit, 1);
        const std::vector<int64_t> ids = node_ids(g);
        auto rows = db().prepare(kPairsQuery);
        ASSERT_TRUE(rows);
        const std::unordered_set<int64_t> selected(ids.begin(), ids.end());
        std::vector<GraphEdge> expected;
        while (true) {
            const auto row = rows->step();
            ASSERT_TRUE(row) << row.error();
            if (!*row) break;
            const GraphEdge pair{rows->int64(0), rows->int64(1), rows->int64(2)};
            if (selected.contains(pair.source) && selected.contains(pair.target))
                expected.push_back(pair);
        }
        std::ranges::sort(expected, {},
                          [](const GraphEdge& e) { return std::pair(e.source, e.target); });
        EXPECT_EQ(g.edges, expected) << "limit " << limit;
    }
}

TEST_F(EntityGraphTest, AFailingReadIsTheCallsError) {
    entity(1, 3);
    entity(2, 2);
    named({1, 2});
    // A node row that does not read.
    exec("UPDATE entities SET name = x'00' WHERE id = 2");
    auto bad_node = store().entity_graph(10, 1);
    ASSERT_FALSE(bad_node);
    EXPECT_THAT(bad_node.error(), ::testing::HasSubstr("Invalid column type Blob at index: 2"));
    exec("UPDATE entities SET name = 'E2' WHERE id = 2");

    // A link whose statement cannot run: the graph fails instead of showing no edges.
    exec(
        "DROP INDEX idx_memory_entities_entity; ALTER TABLE memory_entities RENAME TO "
        "memory_entities_away");
    auto no_links = store().entity_graph(10, 1);
    ASSERT_FALSE(no_links);
    EXPECT_THAT(no_links.error(), ::testing::HasSubstr("no such table: memory_entities"));
}

}  // namespace
}  // namespace kv::testing
