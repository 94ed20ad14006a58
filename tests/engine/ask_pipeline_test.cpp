// The phases of the Ask pipeline before and after the model call: the plan's search text and
// budgets, retrieval's order and its follow-up carry-over, the prompt, the scope check's and
// the follow-ups' readers.
#include "engine/ask_pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/lock.h"
#include "base/unicode.h"
#include "engine/ask_fixture.h"
#include "engine/followups.h"
#include "engine/scope_check.h"
#include "platform/memory.h"

// Rows name only the columns a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv::engine {
namespace {

using testing::AskMemory;

constexpr uint64_t GiB = 1ULL << 30;

TEST(AskPlanning, BudgetsByKindAndMachine) {
    struct Case {
        AnswerKind kind;
        uint64_t memory;
        uint32_t memories;
        size_t detailed;
        size_t excerpt;
    };
    const Case cases[] = {
        {AnswerKind::List, 32 * GiB, 30, 3, 800},     {AnswerKind::List, 8 * GiB, 12, 3, 380},
        {AnswerKind::Specific, 32 * GiB, 10, 5, 800}, {AnswerKind::Specific, 8 * GiB, 4, 4, 380},
        {AnswerKind::Owed, 16 * GiB, 30, 3, 800},     {AnswerKind::Person, 16 * GiB - 1, 4, 4, 380},
    };
    testing::AskWorld world;
    for (const auto& c : cases) {
        platform::FixedMemory memory(c.memory);
        platform::ScopedMemorySource source(memory);
        const std::string question =
            c.kind == AnswerKind::List ? "list the invoices" : "the invoice";
        const AskPlan plan = plan_search(world.state(), world.env, question, {}, false);
        SCOPED_TRACE(question + " " + std::to_string(c.memory));
        EXPECT_EQ(plan.budgets,
                  ask_budgets(c.kind == AnswerKind::List ? AnswerKind::List : AnswerKind::Specific,
                              c.memory >= 16 * GiB));
        const AskBudgets b = ask_budgets(c.kind, c.memory >= 16 * GiB);
        EXPECT_EQ(b.memories, c.memories);
        EXPECT_EQ(b.detailed, c.detailed);
        EXPECT_EQ(b.excerpt_bytes, c.excerpt);
    }
}

TEST(AskPlanning, AShortFollowUpIsSearchedWithTheQuestionBeforeIt) {
    testing::AskWorld world;
    const std::vector<AskTurn> history = {{"old", "x"},
                                          {"the acme tender", "It is due Friday [1]."}};
    struct Case {
        const char* question;
        const char* search_text;
    };
    const Case cases[] = {
        {"and the price?", "the acme tender and the price?"},
        {"one two three four five", "the acme tender one two three four five"},
        {"one two three four five six", "one two three four five six"},
        {"", "the acme tender "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan_search(world.state(), world.env, c.question, history, false).search_text,
                  c.search_text)
            << c.question;
    EXPECT_EQ(plan_search(world.state(), world.env, "and the price?", {}, false).search_text,
              "and the price?");
}

class AskRetrieval : public ::testing::Test {
  protected:
    std::vector<int64_t> retrieved(std::string_view question, std::vector<AskTurn> history = {}) {
        AskPlan plan = plan_search(world_.state(), world_.env, question, std::move(history), false);
        auto found = retrieve(world_.state(), world_.env, plan);
        EXPECT_TRUE(found) << found.error();
        std::vector<int64_t> ids;
        for (const auto& card : plan.cards) ids.push_back(card.id);
        return ids;
    }
    testing::AskWorld world_;
    platform::FixedMemory memory_{8 * GiB};
    platform::ScopedMemorySource source_{memory_};
};

// A question of a megabyte of distinct words, which no memory answers: its lookups (the facts
// probe, the entities it names) run on a search connection, each word once and at most 64, so
// they end while a writer holds the Store lock; before, each word took the lock twice.
TEST_F(AskRetrieval, AMegabyteQuestionIsRetrievedWhileAWriterHoldsTheStore) {
    world_.memory({.title = "tender draft", .started_at = world_.now - 3'600'000});
    (void)retrieved("the tender");  // the search connections are found once, under the lock
    std::string question = "What did we agree with ";
    for (int i = 0; question.size() < 1'000'000; ++i) question += fmt::format("word{:06} ", i);
    std::future<Result<std::optional<AskAnswer>>> found;
    {
        auto writer = base::lock(world_.state().store);
        found = std::async(std::launch::async, [&] {
            AskPlan plan = plan_search(world_.state(), world_.env, question, {}, false);
            return retrieve(world_.state(), world_.env, plan);
        });
        ASSERT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the question's lookups waited for the Store lock";
    }
    const auto answer = found.get();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->answer, kNothingFound);
}

TEST_F(AskRetrieval, StoriesRunOldestFirstAndAmountsPutFiguresFirst) {
    const int64_t h = 3'600'000;
    const int64_t newest = world_.memory({.title = "tender draft", .started_at = world_.now - h});
    const int64_t oldest = world_.memory({.title = "tender kickoff",
                                          .started_at = world_.now - 30 * h,
                                          .numbers = R"(["40,000 EUR"])"});
    const int64_t middle =
        world_.memory({.title = "tender review", .started_at = world_.now - 5 * h});
    const auto story = retrieved("the history of the tender");
    EXPECT_EQ(story, (std::vector<int64_t>{oldest, middle, newest}));
    const auto amount = retrieved("how much is the tender");
    ASSERT_EQ(amount.size(), 3u);
    EXPECT_EQ(amount.front(), oldest);
}

TEST_F(AskRetrieval, AFollowUpStartsWithThePreviousAnswersMemoriesWithoutRepeats) {
    const int64_t h = 3'600'000;
    const int64_t a = world_.memory({.title = "tender draft", .started_at = world_.now - h});
    const int64_t b = world_.memory({.title = "tender review", .started_at = world_.now - 2 * h});
    // What the previous answer was made of, found by neither search.
    const int64_t c = world_.memory({.title = "unrelated note", .started_at = world_.now - 3 * h});
    set_last_cards({"what about the budget memo", {world_.card(c)}});
    const std::vector<AskTurn> history = {{"what about the budget memo", "See [1]."}};
    EXPECT_EQ(retrieved("and the tender?", history).front(), c);
    const auto ids = retrieved("and the tender?", history);
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_LE(ids.size(), 4u);
    EXPECT_NE(std::ranges::find(ids, a), ids.end());
    EXPECT_NE(std::ranges::find(ids, b), ids.end());

    // One character off: no carry-over.
    const auto other = retrieved("and the tender?", {{"what about the budget memo!", "See [1]."}});
    EXPECT_EQ(std::ranges::find(other, c), other.end());
    forget_last_cards();
    EXPECT_FALSE(last_cards());
}

TEST_F(AskRetrieval, TheSecondSearchAddsOnlyMemoriesNotShownYet) {
    const int64_t h = 3'600'000;
    const int64_t first = world_.memory(
        {.title = "tender call", .started_at = world_.now - h, .people = R"(["Priya Nair"])"});
    const int64_t second =
        world_.memory({.title = "Priya Nair notes", .started_at = world_.now - 2 * h});
    const auto ids = retrieved("the tender");
    EXPECT_EQ(ids, (std::vector<int64_t>{first, second}));
}

class AskPrompts : public ::testing::Test {
  protected:
    AskPrompt prompt(std::string_view question, std::vector<AskTurn> history = {},
                     bool draft = false) {
        AskPlan plan = plan_search(world_.state(), world_.env, question, std::move(history), draft);
        AskSourceText sources;
        sources.now = world_.now;
        sources.text = "[1] a source\n";
        return build_prompt(plan, sources);
    }
    testing::AskWorld world_;
};

TEST_F(AskPrompts, BudgetsHistoryAndWindowNote) {
    struct Case {
        const char* question;
        bool draft;
        uint32_t tokens;
    };
    const Case cases[] = {
        {"list the invoices", false, 420}, {"who is ann", false, 200},
        {"when did acme pay", false, 200}, {"list the invoices", true, 700},
        {"the invoice", false, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt(c.question, {}, c.draft).max_tokens, c.tokens) << c.question;
    EXPECT_TRUE(
        prompt("write a reply", {}, true).system.starts_with("You write on behalf of the person"));

    std::vector<AskTurn> fifty;
    for (int i = 0; i < 50; ++i)
        fifty.push_back({"q" + std::to_string(i), i == 49 ? std::string(700, 'a') : "a"});
    const std::string user = prompt("a question of many words here", fifty).user;
    EXPECT_NE(
        user.find(
            "[1] a source\nEARLIER IN THIS CONVERSATION:\nThey asked: q47\nYou answered: a\n\nThey "
            "asked: q48\nYou answered: a\n\nThey asked: q49\nYou answered: " +
            std::string(600, 'a') +
            "\n\nQUESTION: a question of many words here\n\nANSWER STYLE: "),
        std::string::npos)
        << user;
    EXPECT_EQ(user.find("q46"), std::string::npos);

    // No name at all: the full stop after the day word meets the two line feeds.
    EXPECT_TRUE(user.starts_with("Now: 2025-03-07 14:05 (today).\n\nMEMORIES:\n")) << user;

    const AskPrompt week = prompt("what happened last week");
    EXPECT_TRUE(
        week.user.ends_with(" Only memories between 2025-02-24 and 2025-03-02 were considered."))
        << week.user;
    EXPECT_NE(week.user.find(
                  "QUESTION: what happened last week\nCONSTRAINTS: the time window is last week"),
              std::string::npos)
        << week.user;
}

TEST(AskScopeCheck, RepliesAreReadAsTheyCome) {
    const std::string rewrite20 = "abcdefghij klmnopqrs";  // 20 characters
    struct Case {
        std::string reply;
        std::string answer;
        bool rewrote;
    };
    const Case cases[] = {
        {R"({"ok": false, "reason": "r", "rewrite": ")" + rewrite20 + "\"}", "orig", false},
        {R"({"ok": false, "reason": "r", "rewrite": ")" + rewrite20 + "!\"}", rewrite20 + "!",
         true},
        {R"({"ok": false, "rewrite": "  \n the whole new answer here.  "})",
         "the whole new answer here.", true},
        {R"({"ok": true, "rewrite": "a long rewrite that is not wanted at all"})", "orig", false},
        {R"({"rewrite": "a long rewrite that is not wanted at all"})", "orig", false},
        {R"({"ok": "false", "rewrite": "a long rewrite that is not wanted at all"})", "orig",
         false},
        {R"({"ok": false, "reason": "r", "rewrite": "a cut-off rewrite that is long enough)",
         "orig", false},
        {"not json", "orig", false},
    };
    for (const auto& c : cases) {
        const ScopeVerdict verdict = read_scope_reply(c.reply, "orig");
        EXPECT_EQ(verdict.answer, c.answer) << c.reply;
        EXPECT_EQ(verdict.rewrote, c.rewrote) << c.reply;
    }
}

TEST(AskScopeCheck, TheCheckersRequest) {
    testing::ScopedEnv user("USERNAME", std::nullopt);
    user.set("USER", std::nullopt);
    set_display_name("");
    EXPECT_TRUE(
        scope_system_text().starts_with("You check whether an answer respects the question's "
                                        "explicit constraints. Most answers are fine:"));
    QuestionConstraints none;
    EXPECT_EQ(scope_user_text("q?", none, "A.", "S", " \n "),
              "QUESTION: q?\n\n\nANSWER:\nA.\n\nSOURCES:\nS");
    const std::string long_sources(10'000, 'x');
    const std::string sent = scope_user_text("q?", none, "A.", long_sources, "- pinned");
    EXPECT_TRUE(sent.ends_with("\n- pinned\nSOURCES:\n" + std::string(4'000, 'x')))
        << sent.substr(0, 200);
    set_display_name("Ann");
    EXPECT_NE(scope_system_text().find(
                  " The person asking is Ann: \"I\", \"me\", \"my\" and \"you\" all mean Ann"),
              std::string::npos);
    set_display_name("");
}

TEST(AskFollowUps, RepliesAreReadAsTheyCome) {
    struct Case {
        const char* reply;
        std::vector<std::string> questions;
        bool error;
    };
    const Case cases[] = {
        {R"({"questions": ["a?", "b?", "c?", "d?", "e?"]})", {"a?", "b?", "c?"}, false},
        {R"({"questions": [1, "", "  the one?  "]})", {"the one?"}, false},
        {R"({})", {}, false},
        {R"({"questions": "a?"})", {}, false},
        {R"({"questions": ["a?", "b)", {}, true},
    };
    for (const auto& c : cases) {
        auto read = read_followups(c.reply);
        EXPECT_EQ(!read, c.error) << c.reply;
        if (read) {
            EXPECT_EQ(*read, c.questions) << c.reply;
        }
    }
    const std::string sent = followup_user_text("q?", std::string(3'000, 'a'));
    EXPECT_TRUE(sent.starts_with("They asked: q?\nYou answered: " + std::string(1'200, 'a') +
                                 "\n\nSuggest 3 short"));
}

}  // namespace
}  // namespace kv::engine
