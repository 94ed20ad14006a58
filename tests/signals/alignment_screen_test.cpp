// Alignment of a day with the why, and the entities connected to what is on screen.
#include <gtest/gtest.h>

#include "engine/query_embedding.h"
#include "signals/alignment.h"
#include "signals/screen_connections.h"
#include "signals/signal_state.h"
#include "store/day_records.h"

namespace kv::signals {
namespace {

TEST(Alignment, ADayIsTheMeanOfItsMemories) {
    const std::vector<int64_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto row = align_day("2025-03-05", ids, {{1, 0.5}, {2, 0.44}, {77, 0.9}});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->memories, 10);
    EXPECT_EQ(row->near, 1);
    EXPECT_NEAR(row->score, 0.094, 1e-9);
    EXPECT_FALSE(align_day("2025-03-05", {}, {{1, 0.5}}));
}

class AlignmentRows : public testing::SignalState {};

TEST_F(AlignmentRows, AShortWhyWritesNothingAndAnUpsertReplaces) {
    base::lock(state().settings)->purposeWhy = "To help";  // 7 characters, no ways
    EXPECT_TRUE(why_similarity(state(), engine::embed_query).empty());
    EXPECT_FALSE(update_alignment_day(state(), 1'741'168'800'000, engine::embed_query));
    auto store = base::lock(state().store);
    ASSERT_TRUE(store->put_alignment_day({"2025-03-05", 0.2, 4, 1}));
    ASSERT_TRUE(store->put_alignment_day({"2025-03-05", 0.3, 5, 2}));
    ASSERT_TRUE(store->put_alignment_day({"2025-03-06", 0.1, 1, 0}));
    auto days = store->alignment_days(3);
    ASSERT_TRUE(days);
    EXPECT_EQ(*days, (std::vector<store::AlignmentDay>{{"2025-03-05", 0.3, 5, 2},
                                                       {"2025-03-06", 0.1, 1, 0}}));
}

TEST(ScreenConnections, StrongestNeighboursNotOnScreen) {
    auto entity = [](int64_t id, std::string name) {
        store::Entity e;
        e.id = id;
        e.name = std::move(name);
        return e;
    };
    const store::EntityGraph graph{
        {entity(1, "Acme"), entity(2, "Dana"), entity(3, "Bo"), entity(4, "Cy"), entity(5, "Ed")},
        {{1, 2, 9}, {1, 3, 5}, {1, 4, 2}, {2, 4, 7}, {2, 99, 8}, {3, 5, 4}}};
    struct Case {
        const char* what;
        std::vector<store::Entity> on_screen;
        Connections expected;
    };
    const Case cases[] = {
        {"one entity, its two strongest", {entity(1, "Acme")}, {{"Dana", 9}, {"Bo", 5}}},
        {"each other's strongest is skipped", {entity(1, "Acme"), entity(2, "Dana")}, {{"Bo", 5}}},
        {"a neighbour outside the graph uses up its place", {entity(2, "Dana")}, {{"Acme", 9}}},
        {"nothing on screen", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connections_in_graph(c.on_screen, graph), c.expected) << c.what;
}

}  // namespace
}  // namespace kv::signals
