// The Board's store on a real encrypted database: links added and relabelled, nodes removed,
// positions and notes read, and the board's memories merged into sessions with their entities.
#include "store/board.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_rows.h"
#include "support/memory_fixture.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kHour = 3'600'000;

class BoardTest : public KnowledgeStoreTest {
  protected:
    std::vector<std::string> links() {
        auto read = store().board_links();
        EXPECT_TRUE(read) << read.error();
        std::vector<std::string> out;
        for (const store::BoardLink& l : read.value_or(std::vector<store::BoardLink>{}))
            out.push_back(
                fmt::format("{} {}>{} '{}' {}", l.id, l.from_key, l.to_key, l.label, l.created_at));
        return out;
    }
};

TEST_F(BoardTest, LinksKeepTheirIdAndTimeAndTakeATrimmedLabel) {
    auto first = store().add_board_link("m:1", "e:2", "  works with \t", 100);
    ASSERT_TRUE(first) << first.error();
    auto back =
        store().add_board_link("e:2", "m:1", "", 200);  // the other direction is another link
    ASSERT_TRUE(back);
    EXPECT_NE(*back, *first);
    auto again = store().add_board_link("m:1", "e:2", "\xc2\xa0 reports to ", 300);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    ASSERT_TRUE(store().add_board_link("m:3", "M:3 ", "   ", 400));  // keys are used as they are
    EXPECT_THAT(links(), ElementsAre(fmt::format("{} m:1>e:2 'reports to' 100", *first),
                                     fmt::format("{} e:2>m:1 '' 200", *back), "3 m:3>M:3  '' 400"));

    exec("INSERT INTO board_positions(node_key, x, y) VALUES ('m:1', 1.5, 2), ('m:3', 0, 0)");
    exec(
        "INSERT INTO board_notes(node_key, text, created_at) VALUES ('m:1', 'later', 20), ('e:2', "
        "'sooner', 10)");
    ASSERT_TRUE(store().remove_board_node("m:1"));
    EXPECT_THAT(links(), ElementsAre("3 m:3>M:3  '' 400"));
    auto positions = store().board_positions();
    ASSERT_TRUE(positions);
    EXPECT_THAT(*positions, ElementsAre(store::BoardPosition{"m:3", 0.0, 0.0}));
    auto notes = store().board_notes();
    ASSERT_TRUE(notes);
    EXPECT_THAT(*notes, ElementsAre(store::BoardNote{"e:2", "sooner", 10}));
    ASSERT_TRUE(store().remove_board_node("nothing here"));
}

TEST_F(BoardTest, ReadersRefuseAWrongType) {
    exec("INSERT INTO board_positions(node_key, x, y) VALUES ('m:1', 3, 4.5)");
    auto positions = store().board_positions();
    ASSERT_TRUE(positions);
    EXPECT_THAT(*positions,
                ElementsAre(store::BoardPosition{"m:1", 3.0, 4.5}));  // an integer is its float
    exec("INSERT INTO board_notes(node_key, text, created_at) VALUES ('m:1', x'00', 1)");
    auto notes = store().board_notes();
    ASSERT_FALSE(notes);
    EXPECT_THAT(notes.error(), ::testing::HasSubstr("Invalid column type Blob at index: 1"));
}

TEST_F(BoardTest, MemoriesMergeIntoSessionsWithTheEntitiesOfAll) {
    auto grouped = [](std::string title, int64_t keep = 1,
                      std::optional<std::string> feedback = std::nullopt) {
        MemoryRow m = titled(std::move(title));
        m.group_key = "mail|budget";
        m.keep = keep;
        m.feedback = std::move(feedback);
        return m;
    };
    const int64_t older = memory_at(0, kHour, grouped("older"));
    const int64_t newer =
        memory_at(4 * kHour, kHour, grouped("newer"));  // 3 h after the older one ended
    const int64_t apart =
        memory_at(10 * kHour, kHour, grouped("apart"));  // 5 h after the newer one ended
    memory_at(20 * kHour, kHour, grouped("ignored", 1, "ignore"));
    const int64_t wanted = memory_at(30 * kHour, kHour, grouped("wanted", 0, "keep"));
    const int64_t anna = entity("person", "anna"), tom = entity("person", "tom"),
                  eve = entity("person", "eve");
    link(older, anna);
    link(older, tom);
    link(newer, tom);
    link(newer, eve);
    link(apart, anna);

    auto board = store().board_memories(0, 10);
    ASSERT_TRUE(board) << board.error();
    ASSERT_EQ(board->size(), 3u);
    EXPECT_EQ((*board)[0].card.ids, std::vector<int64_t>{wanted});
    EXPECT_EQ((*board)[1].card.ids, std::vector<int64_t>{apart});
    EXPECT_EQ((*board)[1].entity_ids, std::vector<int64_t>{anna});
    EXPECT_EQ((*board)[2].card.ids, (std::vector<int64_t>{newer, older}));
    EXPECT_EQ((*board)[2].entity_ids,
              (std::vector<int64_t>{tom, eve, anna}));  // each once, first met first

    auto two = store().board_memories(0, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_THAT(*store().board_memories(0, 0), IsEmpty());
    auto recent = store().board_memories(9 * kHour, 10);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->size(), 2u);

    exec("DROP TABLE memory_entities");  // an entity query that fails fails the whole call
    EXPECT_FALSE(store().board_memories(0, 10));
}

TEST(BoardJson, KeysInOrder) {
    EXPECT_EQ(json::to_text(store::BoardLink{1, "m:1", "e:2", "knows", 5}),
              R"({"id":1,"fromKey":"m:1","toKey":"e:2","label":"knows","createdAt":5})");
    EXPECT_EQ(json::to_text(store::BoardNote{"m:1", "Ask", 7}),
              R"({"key":"m:1","text":"Ask","createdAt":7})");
    const std::string memory = json::to_text(store::BoardMemory{store::MemoryCard{}, {4, 2}});
    EXPECT_TRUE(memory.starts_with(R"({"card":{"id":0,)")) << memory;
    EXPECT_TRUE(memory.ends_with(R"(,"entityIds":[4,2]})")) << memory;
}

}  // namespace
}  // namespace kv::testing
