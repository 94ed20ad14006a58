#include "store/conversations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/store_fixture.h"

namespace kv::store {
namespace {

using testing::StoreTest;

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class Conversations : public StoreTest {
  protected:
    int64_t create(std::string_view question, int64_t now = 1'000) {
        auto id = store().new_conversation(question, now);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(-1);
    }
    std::string title(int64_t id) {
        return text(fmt::format("SELECT title FROM conversations WHERE id = {}", id));
    }
    int64_t message_count() { return number("SELECT COUNT(*) FROM messages"); }
};

TEST_F(Conversations, TitlesFromTheQuestion) {
    const std::string emoji = "\U0001F600";
    struct Case {
        std::string question;
        std::string title;
        const char* why;
    };
    const Case cases[] = {
        {"", "New chat", "empty"},
        {" \n\t\u3000 ", "New chat", "white space only"},
        {repeat("a", 100), repeat("a", 80), "100 characters give the first 80"},
        {repeat("b", 80), repeat("b", 80), "80 characters are their own title"},
        {" \n  What did Anna send?\r\n", "What did Anna send?", "white space at both ends goes"},
        {repeat("c", 79) + emoji + "dd", repeat("c", 79) + emoji,
         "an emoji at the cut is kept whole"},
        {repeat("\u00e9", 85), repeat("\u00e9", 80), "accented letters count one each"},
        {repeat("\u65e5", 81), repeat("\u65e5", 80), "ideographs count one each"},
        {repeat("x", 79) + " yz", repeat("x", 79) + " ", "a blank at the cut stays"},
        {"'); DROP TABLE conversations; --", "'); DROP TABLE conversations; --",
         "bound, never written into SQL"},
        {std::string("Plan \xff\xfe", 7), "Plan \uFFFD\uFFFD", "ill-formed UTF-8 stored readable"},
    };
    for (const Case& c : cases) {
        const int64_t id = create(c.question, 42);
        EXPECT_EQ(title(id), c.title) << c.why;
    }
    EXPECT_EQ(rows("SELECT DISTINCT created_at, updated_at FROM conversations"),
              (std::vector<std::string>{"42|42"}));
    auto listed = store().list_conversations(50);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), std::size(cases));
}

TEST_F(Conversations, TheQuestionItselfIsStoredAsTyped) {
    const std::string question = " \n  What did Anna send?\r\n";
    const int64_t id = create(question);
    ASSERT_TRUE(store().add_message(id, "user", question, "[]", 1'000));
    auto messages = store().conversation_messages(id);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->front().content, question);
    EXPECT_EQ(title(id), "What did Anna send?");
}

TEST_F(Conversations, RenameTrimsAndCutsButKeepsABlankTitle) {
    const int64_t id = create("First question", 10);
    ASSERT_TRUE(store().add_message(id, "user", "First question", "[]", 20));
    struct Case {
        std::string given;
        std::string stored;
    };
    const Case cases[] = {
        {"  Budget talk \n", "Budget talk"}, {"   ", ""}, {repeat("z", 90), repeat("z", 80)}};
    for (const Case& c : cases) {
        ASSERT_EQ(store().rename_conversation(id, c.given), true);
        EXPECT_EQ(title(id), c.stored) << c.given;
    }
    EXPECT_EQ(number(fmt::format("SELECT updated_at FROM conversations WHERE id = {}", id)), 20);
    EXPECT_EQ(store().rename_conversation(id + 100, "Nobody"),
              false);  // no such row: no error, no change
    EXPECT_EQ(number("SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(Conversations, MessagesMoveTheirConversationUpAndAreCounted) {
    const int64_t older = create("Older", 100);
    const int64_t newer = create("Newer", 200);
    const int64_t empty = create("Empty", 150);
    for (int i = 0; i < 3; ++i) {
        auto question =
            store().add_message(older, "user", fmt::format("q{}", i), "[]", 300 + 2 * i);
        ASSERT_TRUE(question) << question.error();
        auto answer = store().add_message(older, "assistant", fmt::format("a{}", i), "[{\"n\":1}]",
                                          301 + 2 * i);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_GT(*answer, *question);
    }
    auto listed = store().list_conversations(60);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<Conversation>{{older, "Older", 100, 305, 6},
                                                  {newer, "Newer", 200, 200, 0},
                                                  {empty, "Empty", 150, 150, 0}}));
    auto first = store().list_conversations(1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().id, older);

    // updated_at follows the message's time, also one earlier than the stored value.
    ASSERT_TRUE(store().add_message(newer, "user", "late", "[]", 50));
    EXPECT_EQ(number(fmt::format("SELECT updated_at FROM conversations WHERE id = {}", newer)), 50);

    auto messages = store().conversation_messages(older);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 6u);
    EXPECT_EQ(messages->front().role, "user");
    EXPECT_EQ(messages->front().sources, "[]");
    EXPECT_EQ((*messages)[1].content, "a0");
    EXPECT_EQ((*messages)[1].sources, "[{\"n\":1}]");
    EXPECT_EQ(messages->back().created_at, 305);
    auto none = store().conversation_messages(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(Conversations, AMessageForAMissingConversationStoresNothing) {
    auto failed = store().add_message(77, "user", "Hello?", "[]", 5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(message_count(), 0);
}

TEST_F(Conversations, AFailedUpdateTakesTheMessageBackToo) {
    const int64_t id = create("Question", 10);
    exec(
        "CREATE TRIGGER refuse_move BEFORE UPDATE OF updated_at ON conversations "
        "BEGIN SELECT RAISE(ABORT, 'conversation is read-only'); END");
    auto failed = store().add_message(id, "user", "Question", "[]", 20);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "conversation is read-only");
    EXPECT_EQ(message_count(), 0);
    EXPECT_EQ(number(fmt::format("SELECT updated_at FROM conversations WHERE id = {}", id)), 10);
    exec("DROP TRIGGER refuse_move");
    EXPECT_TRUE(store().add_message(id, "user", "Question", "[]", 30));  // no transaction left open
}

TEST_F(Conversations, DeletingAConversationTakesItsMessages) {
    const int64_t gone = create("Gone");
    const int64_t kept = create("Kept");
    for (int64_t id : {gone, kept}) {
        ASSERT_TRUE(store().add_message(id, "user", "q", "[]", 1));
        ASSERT_TRUE(store().add_message(id, "assistant", "a", "[]", 2));
    }
    exec(fmt::format("DELETE FROM conversations WHERE id = {}", gone));
    EXPECT_EQ(rows("SELECT conversation_id, COUNT(*) FROM messages GROUP BY conversation_id"),
              (std::vector<std::string>{fmt::format("{}|2", kept)}));
}

TEST_F(Conversations, UnreadableRowsFailTheWholeList) {
    const int64_t id = create("Fine");
    ASSERT_TRUE(store().add_message(id, "user", "q", "[]", 1));
    exec("INSERT INTO conversations(title, created_at, updated_at) VALUES (X'00ff', 1, 9999)");
    auto listed = store().list_conversations(10);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Invalid column type Blob at index: 1, name: title");

    exec(
        fmt::format("INSERT INTO messages(conversation_id, role, content, created_at) VALUES ({}, "
                    "'user', 'x', 'soon')",
                    id));
    auto messages = store().conversation_messages(id);
    ASSERT_FALSE(messages);
    EXPECT_EQ(messages.error(), "Invalid column type Text at index: 4, name: created_at");
}

}  // namespace
}  // namespace kv::store
