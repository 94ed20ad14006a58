// The word helpers of every module side by side: they share one way of cutting a text, and
// differ only in the pieces they let through and what they make of each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/query_word.h"
#include "engine/compare_words.h"
#include "meter/text_words.h"
#include "store/words.h"

namespace kv {
namespace {

using Words = std::vector<std::string>;
using Helper = std::function<Words(std::string_view)>;

struct Case {
    const char* helper;
    Helper run;
    std::string text;
    Words expected;
};

const Helper lower_words = store::lower_words;
const Helper lower_pieces = engine::lower_pieces;
const Helper fts_terms = store::fts_terms;
const Helper fact_fts_terms = store::fact_fts_terms;
const Helper search_words = store::search_words;
const Helper text_words = meter::text_words;
const Helper date_words = store::date_words;
const Helper task_words = engine::task_words;
const Helper item_words = engine::item_words;
const Helper query_keywords = engine::query_keywords;

TEST(WordHelpers, TableOfCases) {
    const Case cases[] = {
        // Cutting around punctuation and digits; empty pieces only where a helper keeps them.
        {"lower_pieces", lower_pieces, "Re: Q3 plan!", {"re", "", "q3", "plan", ""}},
        {"lower_words", lower_words, "Re: Q3 plan!", {"re", "q3", "plan"}},
        {"lower_pieces", lower_pieces, "", {""}},
        {"lower_words", lower_words, "", {}},
        {"lower_words", lower_words, "don't", {"don", "t"}},
        {"lower_words", lower_words, "e-mail", {"e", "mail"}},
        {"lower_words", lower_words, "v2.0_final", {"v2", "0", "final"}},
        {"lower_words", lower_words, "x²+٣ Ⅻ", {"x²", "٣", "ⅻ"}},
        // Accented letters, other scripts and full lower-casing with the final sigma.
        {"lower_words", lower_words, "Zürich 東京", {"zürich", "東京"}},
        {"lower_words", lower_words, "ÉCOLE Größe", {"école", "größe"}},
        {"lower_words", lower_words, "ΟΔΟΣ ΣΟΦΙΑΣ", {"οδος", "σοφιας"}},
        {"lower_words", lower_words, "İzmir", {"i\u0307zmir"}},
        // Full-text prefix terms: every non-empty piece, however short, no stop words.
        {"fts_terms", fts_terms, "Invoices", {"\"invoices\"*"}},
        {"fts_terms",
         fts_terms,
         "Q&A and R&D",
         {"\"q\"*", "\"a\"*", "\"and\"*", "\"r\"*", "\"d\"*"}},
        {"fts_terms", fts_terms, "\"x\" OR y*", {"\"x\"*", "\"or\"*", "\"y\"*"}},
        {"fts_terms", fts_terms, "--- !!", {}},
        // A repeated word is one term, at its first place; case does not make it another.
        {"fts_terms", fts_terms, "Invoice x invoice INVOICE x", {"\"invoice\"*", "\"x\"*"}},
        {"fact_fts_terms", fact_fts_terms, "budget Budget api budget", {"\"budget\"*", "\"api\"*"}},
        {"search_words", search_words, "Plan roadmap plan PLAN", {"plan", "roadmap"}},
        {"fact_fts_terms",
         fact_fts_terms,
         "what did Anna say about the budget",
         {"\"anna\"*", "\"say\"*", "\"budget\"*"}},
        {"fact_fts_terms", fact_fts_terms, "Who THE Anything ok API", {"\"api\"*"}},
        // Minimum lengths: characters, except the meter's bytes; case kept where it says so.
        {"search_words", search_words, "a Q3 roadmap", {"roadmap"}},
        {"search_words", search_words, "Zoë ok", {"zoë"}},
        {"task_words", task_words, "send the report", {"send", "the", "report"}},
        {"item_words", item_words, "send the report", {"send", "report"}},
        {"task_words", task_words, "Call ÅSA", {"Call", "ÅSA"}},
        {"text_words", text_words, "é a É b", {"é", "é"}},
        {"text_words", text_words, "Ab c", {"ab"}},
        // Question keywords: stop words byte for byte, then every trailing "s" removed.
        {"query_keywords",
         query_keywords,
         "what were the invoices for march",
         {"invoice", "march"}},
        {"query_keywords", query_keywords, "Invoices", {"Invoice"}},
        {"query_keywords", query_keywords, "the status of projects", {"statu", "project"}},
        {"query_keywords", query_keywords, "process sss", {"proce", ""}},
        {"query_keywords", query_keywords, "What THE", {"What", "THE"}},
        // Date words: each ending has one turn, in the order st, nd, rd, th.
        {"date_words", date_words, "the 3rd of may", {"the", "3", "of", "may"}},
        {"date_words",
         date_words,
         "21st 22nd 23rd 11th 12th 13th 111th 1nd",
         {"21", "22", "23", "11", "12", "13", "111", "1"}},
        {"date_words", date_words, "august first", {"augu", "fir"}},
        {"date_words", date_words, "st", {""}},
        {"date_words", date_words, "stth", {"st"}},
        {"date_words", date_words, "1STST 1stst", {"1STST", "1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(c.text), c.expected) << c.helper << " of '" << c.text << "'";
    }
}

TEST(WordHelpers, AQueryGivesAtMostItsFirstDistinctTerms) {
    // 200 distinct words, each written three times over: the first 64, once each.
    std::string text;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 200; ++i) text += "Word" + std::to_string(i) + " ";
    Words terms, facts, searched;
    for (size_t i = 0; i < store::kMostQueryTerms; ++i) {
        terms.push_back("\"word" + std::to_string(i) + "\"*");
        searched.push_back("word" + std::to_string(i));
    }
    EXPECT_EQ(store::fts_terms(text), terms);
    EXPECT_EQ(store::fact_fts_terms(text), terms);
    EXPECT_EQ(store::search_words(text), searched);
    // The cap counts the pieces a helper keeps: words it skips leave room for later ones.
    EXPECT_EQ(store::search_words(std::string(5'000, ' ') + "ab cd roadmap").size(), 1u);
    EXPECT_EQ(store::fact_fts_terms("the what who " + text).front(), "\"word0\"*");
}

TEST(WordHelpers, WordsOfSeveralTextsInOrder) {
    const std::vector<std::string> texts = {"Re: call Bob, Q3-budget", "ok", "", "Bob again"};
    const Words expected = {"call", "bob", "budget", "bob", "again"};
    EXPECT_EQ(engine::word_sets(texts), expected);
    EXPECT_EQ(engine::word_sets({}), Words{});
}

TEST(WordHelpers, QueryWordTest) {
    struct Row {
        const char* word;
        bool query_word;
    };
    const Row rows[] = {
        {"API", true},       {"budget", true}, {"Who", false}, {"THE", false},
        {"Anything", false}, {"ok", false},    {"çöğ", true},  {"üb", false},
        {"WHOSE", false},    {"two", false},   {"twos", true}, {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(base::is_query_word(row.word), row.query_word) << row.word;
}

}  // namespace
}  // namespace kv
