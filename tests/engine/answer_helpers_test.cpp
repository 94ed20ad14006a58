#include "engine/answer_helpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/compare_words.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

TEST(CitedNumbers, BracketedWholeNumbersInOrder) {
    struct Case {
        std::string answer;
        std::vector<uint64_t> numbers;
        const char* why;
    };
    const Case cases[] = {
        {"Paid [2], then [12], see [2] again.", {2, 12, 2}, "order and repeats"},
        {"[ 7 ] and [+7]", {7, 7}, "blanks and a plus sign"},
        {"[18446744073709551615]", {18'446'744'073'709'551'615ULL}, "the largest 64-bit number"},
        {"[18446744073709551616]", {}, "2 to the 64th"},
        {"[[3]]", {3}, "the search goes on after each ["},
        {"[1, 2] [1-3] [-2] [] [+] [ ] [x]", {}, "no number"},
        {"[4 and [5", {}, "no ] after any ["},
        {"text [9", {}, "an open bracket at the end"},
        {"[١]", {}, "digits are ASCII only"},
    };
    for (const Case& c : cases) EXPECT_EQ(cited_numbers(c.answer), c.numbers) << c.why;
}

TEST(TaskEvidence, OnlyAWholeTaskNumberWithEvidence) {
    struct Case {
        std::string item;
        std::optional<TaskEvidence> read;
    };
    const std::string long_evidence(250, 'e');
    const Case cases[] = {
        {R"({"task": 3, "evidence": "  Sent the deck to Ann. ", "done": true})",
         TaskEvidence{3, "Sent the deck to Ann."}},
        {R"({"task": 3.0, "evidence": "x"})", std::nullopt},
        {R"({"task": 3e0, "evidence": "x"})", std::nullopt},
        {R"({"task": -1, "evidence": "x"})", std::nullopt},
        {R"({"task": 0, "evidence": "x"})", std::nullopt},
        {R"({"task": "3", "evidence": "x"})", std::nullopt},
        {R"({"evidence": "x"})", std::nullopt},
        {R"({"task": 3, "evidence": " \n\t "})", std::nullopt},
        {R"({"task": 3, "evidence": 4})", std::nullopt},
        {R"([3, "x"])", std::nullopt},
        {R"({"task": 5, "evidence": ")" + long_evidence + R"("})",
         TaskEvidence{5, std::string(200, 'e')}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_task_evidence(json::Value::parse(c.item)), c.read) << c.item;
}

TEST(NamedPerson, APersonWhoseNameTheQuestionHolds) {
    EXPECT_TRUE(is_named_person("person", "Ann", "what is joanne's plan?"));  // a plain substring
    EXPECT_TRUE(is_named_person("person", "Ben Ortiz", "when did ben ortiz call?"));
    EXPECT_FALSE(is_named_person("organization", "Acme", "what did acme send?"));
    EXPECT_FALSE(is_named_person("Person", "Ann", "ann"));
    EXPECT_FALSE(is_named_person("person", "Carla", "what is joanne's plan?"));
}

TEST(WordLists, CommitmentWordsOfEveryText) {
    const std::vector<std::string> texts = {"Call Bob re: Q3-budget", "ok"};
    EXPECT_EQ(word_sets(texts), (std::vector<std::string>{"call", "bob", "budget"}));
}

TEST(LineFormats, TheLinesOtherJobsBuild) {
    testing::ScopedEnv tz("TZ", "UTC0");
    ::tzset();
    const std::vector<std::string> statements = {std::string(120, 's'), "We ship on Friday.",
                                                 "third"};
    EXPECT_EQ(repeated_statement_lines(statements),
              (std::vector<std::string>{"You said this twice: \"" + std::string(90, 's') + "\"",
                                        "You said this twice: \"We ship on Friday.\""}));
    EXPECT_EQ(fact_line("Acme", "price", "40 EUR", 1'704'067'200'000, "Call with Acme"),
              "- Acme price: 40 EUR (as of 2024-01-01, from \"Call with Acme\")");
    EXPECT_EQ(document_line(std::string(2'100, 'd')),
              "search_document: " + std::string(2'000, 'd'));
    EXPECT_EQ(document_line("Überweisung"), "search_document: Überweisung");
    EXPECT_EQ(brief_item("Ann", "3 weeks ago"), "Ann (3 weeks ago)");
}

}  // namespace
}  // namespace kv::engine
