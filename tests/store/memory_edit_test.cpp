// The user's edit of a memory: texts trimmed, the memory kept and marked edited, its entity
// links rebuilt without counting mentions, its vector gone; a failed edit changes nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/columns.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "support/memory_fixture.h"

namespace kv {
namespace {

using Names = std::vector<std::string>;

class MemoryEdit : public testing::MemoryStoreTest {
  protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        testing::ActivityRow a;
        a.started_at = 7000;
        a.ended_at = 8000;
        testing::MemoryRow m;
        m.keep = 0;
        m.dates = R"(["May 3"])";
        m.feedback = "ignore";
        id_ = add_activity_memory(a, m);
        exec(
            "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) "
            "VALUES "
            "(1, 'person', 'Anna Berg', 'anna berg', 9000, 9000, 4), (2, 'person', 'Old Name', "
            "'old name', 1, 1, 1)");
        exec(fmt::format("INSERT INTO memory_entities VALUES ({}, 2)", id_));
    }

    Status edit(std::string_view title, std::string_view summary, const Names& people,
                const Names& orgs = {}, const Names& projects = {}, const Names& decisions = {}) {
        return store().update_memory(id_, title, summary, people, orgs, projects, decisions,
                                     123456);
    }
    std::string entities() {
        return text_of(
                   "SELECT group_concat(kind || ':' || name || ':' || mentions || ':' || "
                   "first_seen || '-' || "
                   "last_seen, ' ; ') FROM (SELECT * FROM entities ORDER BY id)")
            .value_or("");
    }
    std::string links() {
        return text_of(
                   fmt::format("SELECT group_concat(e.name, ',') FROM (SELECT e.name FROM "
                               "memory_entities me JOIN entities e "
                               "ON e.id = me.entity_id WHERE me.memory_id = {} ORDER BY e.id) e",
                               id_))
            .value_or("");
    }

    int64_t id_ = 0;
};

TEST_F(MemoryEdit, WritesTheEditAndMarksTheMemory) {
    ASSERT_TRUE(store().put_memory_vector(id_, "m", std::vector<float>{1, 0}));
    ASSERT_TRUE(store().semantic_memories(std::vector<float>{1, 0}, false, 5));
    ASSERT_TRUE(store().memory_index());
    auto done = edit(" \tNew title\n", "  Zanzibar trip plan \n", {"anna  BERG,"}, {"Acme"},
                     {"Atlas"}, {"Go", ""});
    ASSERT_TRUE(done) << done.error();
    auto card = *store().memory_card(id_);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "New title");
    EXPECT_EQ(card->summary, "Zanzibar trip plan");
    EXPECT_EQ(card->people, (Names{"anna  BERG,"}));  // entries as given
    EXPECT_EQ(card->decisions, (Names{"Go", ""}));
    EXPECT_EQ(card->dates, (Names{"May 3"}));  // untouched columns keep their values
    EXPECT_EQ(card->feedback, "ignore");
    EXPECT_TRUE(card->keep);
    EXPECT_EQ(card->edited_at, 123456);
    EXPECT_EQ(
        int_of(fmt::format("SELECT COUNT(*) + 1 FROM memory_vectors WHERE memory_id = {}", id_)),
        1);
    EXPECT_FALSE(store().memory_index());  // forgotten after the commit
    // The full-text index follows at once.
    auto found = store().search_memories("zanzibar", std::nullopt, false, 5, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
}

TEST_F(MemoryEdit, RebuildsTheLinksWithoutCountingMentions) {
    auto done = edit("t", "s", {"anna  BERG,", "A", "\"", ".,", "Cleo"}, {"Acme"}, {"Cleo"});
    ASSERT_TRUE(done) << done.error();
    // The known entity keeps its display name and mentions and widens its sightings to the
    // activity's start; new ones start with one mention at that start; a name that normalises
    // to fewer than two characters gets none; the removed name keeps its entity.
    EXPECT_EQ(entities(),
              "person:Anna Berg:4:7000-9000 ; person:Old Name:1:1-1 ; person:Cleo:1:7000-7000 ; "
              "org:Acme:1:7000-7000 ; "
              "project:Cleo:1:7000-7000");
    EXPECT_EQ(links(), "Anna Berg,Cleo,Acme,Cleo");
    EXPECT_EQ(text_of(fmt::format("SELECT people FROM memories WHERE id = {}", id_)),
              R"(["anna  BERG,","A","\"",".,","Cleo"])");
}

TEST_F(MemoryEdit, AnUnknownIdChangesNothing) {
    const std::string before = dump();
    auto done = store().update_memory(999, "t", "s", {"Anna"}, {}, {}, {}, 5);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Query returned no rows");
    EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace kv
