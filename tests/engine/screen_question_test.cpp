// Questions about the screen through the stand-in llama-server: the prompt as sent, byte for
// byte where it matters, the cleaning of the window's text, the sources the answer keeps, the
// events of the "ask-screen" thread, and the refusals that send nothing.
#include "engine/screen_question.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "commands/ask_screen_thread.h"
#include "commands/capture_commands.h"
#include "engine/ask_stand_in.h"
#include "engine/query_embedding.h"
#include "support/log_capture.h"

// Rows name only the columns a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv::engine {
namespace {

using testing::Json;

class ScreenQuestion : public testing::AskStandIn {
  protected:
    void on_screen(std::string text, std::optional<std::string> url = std::nullopt) {
        *base::lock(state().screen_context) = state::ScreenContext{
            "Billing", "Invoice 4411", std::move(url), std::move(text), world_.now};
    }
    void answer_with(std::vector<std::string> pieces) {
        llama_.configure(Json{{"replies", Json::array({Json{{"pieces", pieces}}})}});
    }
    Result<ScreenAnswer> ask(std::string_view question, const std::vector<AskTurn>& history = {}) {
        return ask_about_screen(state(), world_.env, question, history, [](std::string_view) {});
    }
    // Four memories about the Acme invoice, oldest first.
    std::vector<int64_t> four_memories() {
        std::vector<int64_t> ids;
        for (int i = 1; i <= 4; ++i)
            ids.push_back(
                world_.memory({.app = "Mail",
                               .title = "Acme invoice " + std::to_string(i),
                               .summary = "Invoice 4411 from Acme, reminder " + std::to_string(i),
                               .started_at = world_.now - i * 3'600'000}));
        return ids;
    }
    std::string user_text() {
        auto sent = chats(true);
        return sent.empty() ? std::string() : sent.back().second;
    }
};

TEST_F(ScreenQuestion, NothingReadableOnScreenSendsNothing) {
    answer_with({"never"});
    for (std::optional<std::string> text :
         {std::optional<std::string>(), std::optional<std::string>(" \n\t \n")}) {
        if (text)
            on_screen(*text);
        else
            base::lock(state().screen_context)->reset();
        auto answer = ask("what is this?");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kNothingOnScreen);
    }
    EXPECT_TRUE(chats(true).empty());
    EXPECT_TRUE(chats(false).empty());
}

TEST_F(ScreenQuestion, ThePromptHoldsTheCleanedScreenTheMemoriesAndTheFacts) {
    const int64_t memory = world_.memory({.app = "Mail",
                                          .title = "Acme invoice",
                                          .summary = "Acme sent invoice 4411 for the tender.",
                                          .started_at = world_.now - 3'600'000,
                                          .people = R"(["Dana Kim"])",
                                          .organizations = R"(["Acme"])",
                                          .numbers = R"(["EUR 1,200"])"});
    world_.fact(memory, {.subject = "Acme",
                         .attribute = "invoice 4411 due",
                         .value = "2025-03-14",
                         .as_of = world_.now - 3'600'000});
    on_screen(
        "Invoice 4411 due 14 March\nCard 4111 1111 1111 1111\nToken "
        "sk-proj-Abc123Def456Ghi789Jkl012Mno345",
        "https://billing.example/4411");
    answer_with({"It is due on the 14th [S]", " and Acme sent it [1]."});

    testing::LogCapture log;
    auto answer = ask("when is this due?");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->answer, "It is due on the 14th [S] and Acme sent it [1].");
    ASSERT_EQ(answer->sources.size(), 1u);
    EXPECT_EQ(answer->sources[0].n, 1u);
    EXPECT_EQ(answer->sources[0].card->id, memory);

    const auto sent = chats(true);
    ASSERT_EQ(sent.size(), 1u);
    const auto& [system, user] = sent[0];
    EXPECT_TRUE(system.starts_with(screen_instruction())) << system;
    EXPECT_EQ(base::char_count(screen_instruction()), 672u);
    EXPECT_EQ(system, std::string(screen_instruction()) + about_user_prompt());
    const std::string screen_line =
        "[S] ON SCREEN NOW \u00b7 Billing \u00b7 Invoice 4411 \u00b7 "
        "https://billing.example/4411\n";
    EXPECT_TRUE(user.starts_with("Now: 2025-03-07 14:05.\n\n" + screen_line)) << user;
    EXPECT_NE(user.find("Invoice 4411 due 14 March Card [redacted card] Token "), std::string::npos)
        << user;
    EXPECT_EQ(user.find("4111 1111"), std::string::npos);
    EXPECT_EQ(user.find("sk-proj-Abc123"), std::string::npos);
    EXPECT_NE(
        user.find("[1] today 13:05 \u00b7 Mail \u00b7 Acme invoice\nSummary: Acme sent invoice "
                  "4411 for the tender.\n"
                  "People: Dana Kim \u00b7 Organizations: Acme \u00b7 Numbers: EUR 1,200\n\n"),
        std::string::npos)
        << user;
    EXPECT_NE(user.find("FACTS FROM MEMORY:\n- Acme \u2014 invoice 4411 due: 2025-03-14 (as of "
                        "2025-03-07, from "
                        "\"Acme invoice\")\n\n"),
              std::string::npos)
        << user;
    EXPECT_TRUE(user.ends_with("QUESTION: when is this due?")) << user;
    EXPECT_EQ(user.find("EARLIER IN THIS CONVERSATION"), std::string::npos);
    EXPECT_EQ(log.matching("ask-screen: ").back(),
              "ask-screen: 47 chars over 67 on-screen chars, 1 sources");
}

// A sign-in page in front: its title and its address reach neither the model nor the search
// text with their secrets; the host and path still say where the user is.
TEST_F(ScreenQuestion, TheWindowsTitleAndAddressAreSentCleaned) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
        "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    const std::vector<std::string> secrets = {jwt, "sk-proj-abcdefghij0123456789", "482913",
                                              "AKIAIOSFODNN7EXAMPLE", "771204"};
    *base::lock(state().screen_context) = state::ScreenContext{
        "Chromium", "Your login code is 771204 - Chromium",
        "http://127.0.0.1:8080/verify.html?token=" + jwt +
            "&access_token=sk-proj-abcdefghij0123456789&code=482913&key=AKIAIOSFODNN7EXAMPLE",
        "Verify your sign-in", world_.now};
    std::vector<std::string> searched;
    world_.env.embed = [&searched](std::string_view text) {
        searched.emplace_back(text);
        return QueryVector();
    };
    answer_with({"It asks you to verify [S]."});

    auto answer = ask("what is this page?");
    ASSERT_TRUE(answer) << answer.error();
    const std::string user = user_text();
    EXPECT_NE(user.find("[S] ON SCREEN NOW \u00b7 Chromium \u00b7 Your login code is [code] - "
                        "Chromium \u00b7 http://127.0.0.1:8080/verify.html?token=[redacted key]&"
                        "access_token=[redacted key]&code=[code]&key=[redacted key]\n"),
              std::string::npos)
        << user;
    ASSERT_FALSE(searched.empty());
    // The overlay's page is told the same title and address.
    const auto shown = commands::screen_context(state());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->window_title, "Your login code is [code] - Chromium");
    EXPECT_EQ(shown->url,
              "http://127.0.0.1:8080/verify.html?token=[redacted key]&"
              "access_token=[redacted key]&code=[code]&key=[redacted key]");
    for (const std::string& secret : secrets) {
        EXPECT_EQ(user.find(secret), std::string::npos) << secret << " in\n" << user;
        for (const std::string& text : searched)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

TEST_F(ScreenQuestion, CitationsDecideWhichMemoriesStay) {
    four_memories();
    on_screen("Invoice 4411 from Acme");
    const struct {
        std::vector<std::string> pieces;
        std::string answer;
        std::vector<uint64_t> kept;
    } cases[] = {
        {{"Due soon [S] and [2]."}, "Due soon [S] and [2].", {2}},
        {{"Due soon [S]."}, "Due soon [S].", {1, 2, 3, 4}},
        {{"Due soon [7]."}, "Due soon .", {1, 2, 3, 4}},
        {{"Due **soon** [0] [3]."}, "Due soon  [3].", {3}},
    };
    for (const auto& c : cases) {
        answer_with(c.pieces);
        auto answer = ask("what is this?");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->answer, c.answer) << c.pieces[0];
        std::vector<uint64_t> kept;
        for (const auto& source : answer->sources) kept.push_back(source.n);
        EXPECT_EQ(kept, c.kept) << c.pieces[0];
    }
}

TEST_F(ScreenQuestion, TheLastThreeTurnsAndTheCutScreenReachThePrompt) {
    std::vector<AskTurn> history;
    for (int i = 1; i <= 5; ++i)
        history.push_back({"question " + std::to_string(i),
                           i == 5 ? std::string(700, 'a') : "answer " + std::to_string(i)});
    // Multi-byte characters across the cut, and line feeds.
    std::string text;
    while (base::char_count(text) < 20'000) text += "é€\n";
    on_screen(text);
    answer_with({"Fine."});
    ASSERT_TRUE(ask("and now?", history));
    const std::string user = user_text();
    EXPECT_NE(
        user.find("EARLIER IN THIS CONVERSATION:\nThey asked: question 3\nYou answered: answer "
                  "3\n\nThey asked: "
                  "question 4\nYou answered: answer 4\n\nThey asked: question 5\nYou answered: " +
                  std::string(600, 'a') + "\n\nQUESTION: and now?"),
        std::string::npos)
        << user.substr(user.size() - 200);
    EXPECT_EQ(user.find("question 2"), std::string::npos);

    const size_t budget = is_large_machine() ? kLargeScreenChars : kScreenChars;
    const std::string excerpt = screen_excerpt(text, budget);
    EXPECT_EQ(base::char_count(excerpt), budget);
    EXPECT_EQ(excerpt.find('\n'), std::string::npos);
    EXPECT_TRUE(base::is_valid_utf8(excerpt));
    const size_t at = user.find("Invoice 4411\n");
    ASSERT_NE(at, std::string::npos);
    // The local route may shorten the whole user text to its budget; what it keeps starts as the
    // excerpt.
    EXPECT_EQ(user.substr(at + 13, 3'000), excerpt.substr(0, 3'000));
}

TEST(ScreenExcerpt, CutsWholeCharactersAndTurnsLineFeedsIntoBlanks) {
    EXPECT_EQ(screen_excerpt("a\nb", 6'000), "a b");
    EXPECT_EQ(screen_excerpt("é€😀x", 3), "é€😀");
    EXPECT_EQ(screen_excerpt("", 5), "");
    EXPECT_EQ(kScreenChars, 6'000u);
    EXPECT_EQ(kLargeScreenChars, 9'000u);
}

TEST_F(ScreenQuestion, TheThreadStreamsThenSendsOneResultWithoutChecksOrFollowUps) {
    four_memories();
    on_screen("Invoice 4411 from Acme");
    answer_with({"Acme ", "sent it [2]."});
    commands::ask_screen_thread(state(), world_.env, recorder(),
                                {.id = 9, .question = "who sent this?"});
    const auto sent = events();
    ASSERT_EQ(event_names(), (std::vector<std::string>{"ask-token", "ask-token", "ask-done"}));
    EXPECT_EQ(sent[0].second, R"({"id":9,"token":"Acme "})");
    const Json done = Json::parse(sent[2].second);
    EXPECT_EQ(done["id"], 9);
    EXPECT_EQ(done["answer"], "Acme sent it [2].");
    EXPECT_EQ(done["sources"].size(), 1u);
    EXPECT_EQ(done["sources"][0]["n"], 2);
    EXPECT_TRUE(done["error"].is_null());
    EXPECT_EQ(done["followups"], Json::array());
    EXPECT_EQ(done["unverified"], Json::array());
    EXPECT_EQ(done["checked"], false);
    EXPECT_EQ(done["scopeFixed"], false);
    EXPECT_EQ(state().model_in_use.load(), 0);

    base::lock(state().screen_context)->reset();
    commands::ask_screen_thread(state(), world_.env, recorder(),
                                {.id = 10, .question = "and this?"});
    const Json failed = Json::parse(events().back().second);
    EXPECT_EQ(failed["id"], 10);
    EXPECT_EQ(failed["error"], kNothingOnScreen);
    EXPECT_EQ(failed["sources"], Json::array());
}

}  // namespace
}  // namespace kv::engine
