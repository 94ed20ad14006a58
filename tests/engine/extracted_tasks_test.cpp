// The word rules for extracted tasks, decisions and facts, on their own examples.
#include "engine/extracted_tasks.h"

#include <gtest/gtest.h>

#include "engine/task_filters.h"

namespace kv::engine {
namespace {

using Lines = std::vector<std::string>;

TEST(ExtractedTaskRules, CommitmentPhrases) {
    const struct {
        const char* text;
        bool commitment;
    } cases[] = {
        {"I'll send the slides", true},
        {"I\u2019ll send the slides", true},
        {"  Remember to call Sam  ", true},
        {"WE NEED TO book rooms", true},
        {"I'm going to check", true},
        {"I will", false},
        {"Ill send it", false},
        {"We should send it", false},
        {"Send the slides", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::is_commitment_phrase(c.text), c.commitment) << c.text;
}

TEST(ExtractedTaskRules, QuestionsAndFormPrompts) {
    const struct {
        std::string text;
        bool question;
    } cases[] = {
        {"Can we meet Friday?", true},
        {"Why the delay", true},
        {"  Did you pay?  ", true},
        {std::string(141, 'a'), true},
        {std::string(140, 'a'), false},
        {"If nothing changes we ship", true},
        {"Enter yours here", true},
        {"Whatever happens", false},
        {"Please send the deck", false},
        {"ok", false},
        {"a?", true},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_question(c.text), c.question) << c.text;
}

TEST(ExtractedTaskRules, FirstHandKinds) {
    const struct {
        const char* kind;
        bool first_hand;
    } cases[] = {{"Voice Note", true},  {"EMAIL", true},   {"document", true},
                 {"voice-note", false}, {" chat", false},  {"ai-chat", false},
                 {"other", false},      {"article", false}};
    for (const auto& c : cases) EXPECT_EQ(is_first_hand_kind(c.kind), c.first_hand) << c.kind;
}

TEST(ExtractedTaskRules, LinesThatAreNotTasks) {
    const Lines decisions = {"We decided to move the launch to 14 October"};
    const struct {
        const char* text;
        bool dropped;
    } cases[] = {
        {"Decided to move the launch.", true},
        {"Send the deck to Maria", false},
        {"Confirm the venue", false},
        {"Confirmed that the venue is booked", true},
        {"The budget is approved", true},
        {"Budget review pending", false},
        {"Budget", true},
        {"", true},
        {"...", true},
        {"  !!  ", true},
        {"We will decide next week", false},
        {"Write the summary", false},
        {"Status looks fine", false},
        {"Invoice paid", true},
        {"\"Review\" the contract", false},
        // Against the kept decision.
        {"The launch will move to 14 October", true},
        {"Move the launch to 14 October", false},
        {"I will move the launch to 14 October", false},
        {"Decision: launch on 14 October", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_not_a_task(c.text, decisions), c.dropped) << c.text;
}

TEST(ExtractedTaskRules, TrimNonAlphanumeric) {
    EXPECT_EQ(trim_non_alphanumeric("(send),"), "send");
    EXPECT_EQ(trim_non_alphanumeric("\u00ABZ\u00FCrich\u00BB"), "Z\u00FCrich");
    EXPECT_EQ(trim_non_alphanumeric("..."), "");
    EXPECT_EQ(trim_non_alphanumeric("a-b"), "a-b");
}

TEST(ExtractedTaskRules, ReadExtractedTask) {
    const struct {
        const char* json;
        std::optional<ExtractedTask> task;
    } cases[] = {
        {R"("  send it  ")", ExtractedTask{"  send it  ", "", ""}},
        {R"("")", ExtractedTask{"", "", ""}},
        {R"({"text": "  send it ", "owner": 5, "due": " Fri "})",
         ExtractedTask{"send it", "", "Fri"}},
        {R"({"text": "send it", "owner": " Sam ", "extra": true})",
         ExtractedTask{"send it", "Sam", ""}},
        {R"({"text": "   "})", std::nullopt},
        {R"({"owner": "mine"})", std::nullopt},
        {"42", std::nullopt},
        {"null", std::nullopt},
        {R"(["send it"])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_extracted_task(json::Value::parse(c.json)), c.task) << c.json;
}

TEST(ExtractedTaskRules, GroundFacts) {
    const std::string source =
        "the acme budget is ₹35 lakh for the vatsalya proposal, due 14 october";
    std::vector<store::NewFact> facts = {
        {"Vatsalya proposal", " Budget ", " ₹35  LAKH ", "Mine", "Agreed"},
        {"acme corp", "budget", "₹35 lakh", "theirs", "stated"},        // corp is not in the text
        {"vatsalya  PROPOSAL", "budget", "₹35 lakh", "mine", "asked"},  // the same key again
        {"Acme", "price", std::string(81, 'x'), "unknown", "stated"},
        {"Acme", std::string(41, 'a'), "₹35 lakh", "unknown", "stated"},
        {"Acme", "  ", "₹35 lakh", "unknown", "stated"},
        {"PR", "deadline", "14 october", "unknown", "stated"},  // no word of 3 characters
        {"Acme budget", "deadline", "14 October", "theirs", "proposed"},
    };
    const GroundedFacts grounded = ground_facts(facts, source);
    EXPECT_EQ(grounded.kept, (std::vector<store::NewFact>{
                                 {"Vatsalya proposal", "budget", "₹35  LAKH", "unknown", "stated"},
                                 {"Acme budget", "deadline", "14 October", "theirs", "proposed"}}));
    EXPECT_EQ(grounded.dropped, 5u);

    // No cap on how many are kept: the store decides how many it takes.
    std::vector<store::NewFact> many;
    for (int i = 0; i < 10; ++i)
        many.push_back({"Acme budget", "line " + std::to_string(i), "₹35 lakh", "", ""});
    EXPECT_EQ(ground_facts(many, source).kept.size(), 10u);
}

TEST(ExtractedTaskRules, FactOwner) {
    const struct {
        const char* owner;
        const char* subject;
        std::optional<std::string> name;
        const char* expected;
    } cases[] = {
        {"unknown", "My manager", std::nullopt, "mine"},
        {"unknown", " me ", std::nullopt, "mine"},
        {"unknown", "I owe", std::nullopt, "mine"},
        {"unknown", "Jo's team", "Jo", "mine"},
        {"unknown", "Jo's team", " J ", "unknown"},
        {"theirs", "my account", std::nullopt, "theirs"},
        {"mine", "Acme", std::nullopt, "mine"},
        {"Mine", "Acme", std::nullopt, "unknown"},
        {"unknown", "Myriad", std::nullopt, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fact_owner(c.owner, c.subject, c.name), c.expected) << c.subject;
}

TEST(ExtractedTaskFilters, CommitmentsAndDecisionLines) {
    std::vector<ExtractedTask> tasks = {{"Send the deck", "", ""},
                                        {"I will send the deck", "me", ""},
                                        {"The launch will move to 14 October", "", ""},
                                        {"we need to book rooms", "", ""}};
    std::vector<ExtractedTask> commitments = tasks;
    keep_commitment_phrases(commitments);
    EXPECT_EQ(commitments, (std::vector<ExtractedTask>{tasks[1], tasks[3]}));
    const Lines decisions = {"We decided to move the launch to 14 October"};
    drop_decision_tasks(tasks, decisions);
    EXPECT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[1].text, "I will send the deck");
    EXPECT_EQ(tasks[2].text, "we need to book rooms");
}

}  // namespace
}  // namespace kv::engine
