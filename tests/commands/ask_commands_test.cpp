// The Ask page's commands through the dispatcher, on a store that the memory engine filled
// through the stand-in llama-server: a question answered on its own thread (its events in
// order, the stored chat, the request ids), and the stored conversations.
#include "commands/ask_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/remembered_store.h"
#include "support/child.h"

namespace kv::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Json;

constexpr const char* kFollowupRoute =
    R"({"contains": "Suggest 3 short follow-up", "replies": [{"content":
    "{\"questions\": [\"Where is it?\", \"Who runs it?\"]}"}]})";

std::vector<int64_t> values_of(const Json& chats) {
    std::vector<int64_t> ids;
    for (const Json& chat : chats) ids.push_back(chat["id"]);
    return ids;
}

class AskCommands : public testing::RememberedStore {
  protected:
    AskCommands() {
        remember_both();
        base::lock(state().settings)->engine = "quobel";
    }
    // The question's answer streams in these pieces, after a wait before the first.
    void answer_with(const Json& pieces, int delay_ms = 0) {
        configure({{"replies", Json::array({{{"pieces", pieces}, {"delay_ms", delay_ms}}})},
                   {"routes", Json::array({Json::parse(kFollowupRoute)})}});
    }
    bool done(uint64_t id) {
        for (const auto& [name, payload] : events_of(id))
            if (name == "ask-done") return true;
        return false;
    }
    void wait_done(uint64_t id) {
        ASSERT_TRUE(testing::eventually([&] { return done(id); }, std::chrono::seconds(30)))
            << "no ask-done for " << id;
    }
    int64_t count(const std::string& table) { return number("SELECT COUNT(*) FROM " + table); }
};

TEST_F(AskCommands, AQuestionIsStoredAnsweredInPiecesAndItsAnswerKept) {
    answer_with(Json::array({"The pilot starts ", "on 3 March [1]", "."}), 300);
    const Json started = ok(
        "ask",
        {{"question", "  When does the AI pilot start?  "}, {"mode", "answer"}, {"persist", true}});
    ASSERT_EQ(started.size(), 2u);
    const uint64_t id = started["id"];
    // Answered before the model's first piece came.
    EXPECT_TRUE(events_of(id).empty());
    ASSERT_TRUE(started["conversationId"].is_number_integer()) << started;
    const int64_t chat = started["conversationId"];
    wait_done(id);
    ASSERT_TRUE(testing::eventually([&] { return events_of(id).back().first == "ask-followups"; },
                                    std::chrono::seconds(10)));

    std::vector<std::string> names;
    std::string answer;
    for (const auto& [name, payload] : events_of(id)) {
        names.push_back(name);
        if (name == "ask-token") answer += payload["token"].get<std::string>();
    }
    EXPECT_THAT(names,
                ElementsAre("ask-token", "ask-token", "ask-token", "ask-done", "ask-followups"));
    EXPECT_EQ(answer, "The pilot starts on 3 March [1].");
    const Json finished = events_of(id)[3].second;
    EXPECT_EQ(finished["answer"], answer);
    EXPECT_TRUE(finished["error"].is_null()) << finished;
    ASSERT_FALSE(finished["sources"].empty()) << finished;
    EXPECT_EQ(finished["sources"][0]["n"], 1);
    EXPECT_EQ(finished["sources"][0]["card"]["id"], pilot_);
    EXPECT_EQ(events_of(id)[4].second["followups"], Json::array({"Where is it?", "Who runs it?"}));

    // The chat holds the question as asked and the answer with its sources; its title is the
    // question trimmed.
    const Json chats = ok("list_conversations");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["id"], chat);
    EXPECT_EQ(chats[0]["title"], "When does the AI pilot start?");
    EXPECT_EQ(chats[0]["messages"], 2);
    const Json messages = ok("conversation_messages", {{"id", chat}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_EQ(messages[0]["content"], "  When does the AI pilot start?  ");
    EXPECT_EQ(messages[0]["sources"], "[]");
    EXPECT_EQ(messages[1]["role"], "assistant");
    EXPECT_EQ(messages[1]["content"], answer);
    ASSERT_TRUE(messages[1]["sources"].is_string());
    EXPECT_EQ(Json::parse(messages[1]["sources"].get<std::string>()).size(),
              finished["sources"].size());

    // A follow-up in the same chat joins it.
    answer_with(Json::array({"In Pune."}));
    const Json again = ok("ask", {{"question", "Where?"}, {"conversationId", chat}});
    EXPECT_EQ(again["conversationId"], chat);
    wait_done(again["id"]);
    EXPECT_EQ(ok("conversation_messages", {{"id", chat}}).size(), 4u);
    EXPECT_EQ(count("conversations"), 1);
}

TEST_F(AskCommands, WhatIsStoredAndWhatIsRefusedBeforeAThreadStarts) {
    answer_with(Json::array({"Noted."}));
    const std::string long_question(100, 'q');
    struct Case {
        Json args;
        std::optional<std::string> title;  // none: nothing stored
    };
    const Case cases[] = {
        {{{"question", "   "}}, "New chat"},
        {{{"question", long_question}}, std::string(80, 'q')},
        {{{"question", "Not kept"}, {"persist", false}}, std::nullopt},
        {{{"question", "Not kept either"}, {"persist", false}, {"conversationId", 1}},
         std::nullopt},
        {{{"question", "Draft?"}, {"mode", "Draft"}}, "Draft?"},
    };
    for (const Case& c : cases) {
        const int64_t before = count("conversations");
        const Json started = ok("ask", c.args);
        wait_done(started["id"]);
        if (c.title) {
            ASSERT_TRUE(started["conversationId"].is_number_integer()) << c.args;
            EXPECT_EQ(text(fmt::format("SELECT title FROM conversations WHERE id = {}",
                                       started["conversationId"].get<int64_t>())),
                      *c.title);
            EXPECT_EQ(count("conversations"), before + 1) << c.args;
        } else {
            EXPECT_TRUE(started["conversationId"].is_null()) << c.args;
            EXPECT_EQ(count("conversations"), before) << c.args;
        }
    }
    // "Draft" is not a draft: the question went to the model as a question, not for a draft.
    for (const Json& r : llama_.requests_to("/v1/chat/completions"))
        EXPECT_EQ(r["body"].dump().find("Draft a reply"), std::string::npos);

    const int64_t messages = count("messages");
    const std::string refused[] = {
        call("ask", {{"question", "Lost?"}, {"conversationId", 9999}}),
        call("ask", {{"question", "Half?"}, {"history", Json::array({{{"question", "a"}}})}}),
        call("ask", {{"history", Json::array()}}),
        call("ask", {{"question", "x"}, {"persist", "yes"}}),
    };
    EXPECT_EQ(refused[0], "error: No conversation has the id 9999.");
    EXPECT_THAT(refused[1],
                ::testing::StartsWith(
                    "error: invalid args `history` for command `ask`: missing field `answer`"));
    EXPECT_EQ(refused[2],
              "error: invalid args `question` for command `ask`: command ask missing required key "
              "question");
    EXPECT_THAT(refused[3],
                ::testing::StartsWith("error: invalid args `persist` for command `ask`:"));
    EXPECT_EQ(count("messages"), messages);
}

TEST_F(AskCommands, QuestionsOfBothKindsTakeConsecutiveIds) {
    answer_with(Json::array({"Yes."}));
    const Json first = ok("ask", {{"question", "One?"}, {"persist", false}});
    const Json screen = ok("ask_screen", {{"question", "What is on screen?"}});
    const Json third = ok("ask", {{"question", "Three?"}, {"persist", false}});
    ASSERT_TRUE(screen.is_number_unsigned()) << screen;
    EXPECT_EQ(screen.get<uint64_t>(), first["id"].get<uint64_t>() + 1);
    EXPECT_EQ(third["id"].get<uint64_t>(), first["id"].get<uint64_t>() + 2);
    for (uint64_t id :
         {first["id"].get<uint64_t>(), screen.get<uint64_t>(), third["id"].get<uint64_t>()})
        wait_done(id);
}

TEST_F(AskCommands, AChatDeletedDuringItsAnswerStaysGone) {
    answer_with(Json::array({"Late ", "answer."}), 300);
    const Json started = ok("ask", {{"question", "When does the AI pilot start?"}});
    const int64_t chat = started["conversationId"];
    EXPECT_EQ(call("delete_conversation", {{"id", chat}}), "ok: null");
    wait_done(started["id"]);
    // The answer came whole; only its storing found the chat gone.
    const auto sent = events_of(started["id"]);
    const auto finished =
        std::ranges::find(sent, std::string("ask-done"), &std::pair<std::string, Json>::first);
    ASSERT_NE(finished, sent.end());
    EXPECT_EQ(finished->second["answer"], "Late answer.") << finished->second;
    EXPECT_EQ(count("conversations"), 0);
    EXPECT_EQ(count("messages"), 0);
    EXPECT_THAT(ok("conversation_messages", {{"id", chat}}), IsEmpty());
}

TEST_F(AskCommands, ConversationsAreListedRenamedAndDeleted) {
    auto stored = [&](const std::string& question, int64_t at) {
        auto store = base::lock(state().store);
        auto id = store->new_conversation(question, at);
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store->add_message(*id, "user", question, "[]", at));
        return *id;
    };
    const int64_t older = stored("Older", 100);
    const int64_t newer = stored("Newer", 200);
    EXPECT_THAT(values_of(ok("list_conversations")), ElementsAre(newer, older));
    EXPECT_THAT(values_of(ok("list_conversations", {{"limit", 1}})), ElementsAre(newer));
    EXPECT_THAT(ok("list_conversations", {{"limit", 0}}), IsEmpty());

    struct Rename {
        std::string title;
        std::string stored;
    };
    for (const Rename& r : {Rename{"  Budget  ", "Budget"}, Rename{"   ", ""},
                            Rename{std::string(100, 't'), std::string(80, 't')}}) {
        EXPECT_EQ(call("rename_conversation", {{"id", older}, {"title", r.title}}), "ok: null");
        EXPECT_EQ(text(fmt::format("SELECT title FROM conversations WHERE id = {}", older)),
                  r.stored);
    }
    // A rename does not move the chat up the list.
    EXPECT_THAT(values_of(ok("list_conversations")), ElementsAre(newer, older));
    // A chat deleted in another window: renaming it changes nothing and is no error.
    EXPECT_EQ(call("rename_conversation", {{"id", older + 100}, {"title", "Nobody"}}), "ok: null");
    EXPECT_EQ(number("SELECT COUNT(*) FROM conversations WHERE title = 'Nobody'"), 0);

    EXPECT_EQ(call("delete_conversation", {{"id", older}}), "ok: null");
    EXPECT_EQ(call("delete_conversation", {{"id", older}}), "ok: null");  // gone already: no error
    EXPECT_THAT(ok("conversation_messages", {{"id", older}}), IsEmpty());
    EXPECT_EQ(ok("conversation_messages", {{"id", newer}}).size(), 1u);
    EXPECT_EQ(
        number(fmt::format("SELECT COUNT(*) FROM messages WHERE conversation_id = {}", older)), 0);
}

}  // namespace
}  // namespace kv::commands
