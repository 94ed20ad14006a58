#include "engine/search_words.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace kv::engine {
namespace {

const std::string kMoney(kSpendingExpansion);

TEST(SearchWords, RetrievalQueries) {
    struct Case {
        std::string question;
        std::string words;
        const char* why;
    };
    const Case cases[] = {
        {"How much did we pay Acme in March?", "How much did we pay Acme in March" + kMoney,
         "no time word; the question mark goes; \"how much\" and \"pay\" ask about money"},
        {"What did I do yesterday?", "What did I do", "the key of \"yesterday?\" is a time word"},
        {"Did Anna send the invoice last week?", "Did Anna send the invoice" + kMoney,
         "\"invoice\" is money"},
        {"today?", "today?", "nothing left: the question itself"},
        {"this week's spending", "week's spending" + kMoney, "the key \"weeks\" is no time word"},
        {"(Q3-report)", "Q3-report", "brackets at the ends go"},
        {"(Q3-report).", "Q3-report).", "the full stop stays, and so the bracket before it"},
        {"Notes from \u00abZ\u00fcrich\u00bb \u2014 LAST Month, recently", "Notes from Z\u00fcrich",
         "a dash alone has no key; time words in any case and with commas"},
        {"Anna\u3000Ben\u2028\tChris", "Anna Ben Chris", "any Unicode white space separates"},
        {"What's the PRICE?", "What's the PRICE" + kMoney, "money words compare lower-cased"},
        {"spending this year", "spending" + kMoney, "\"spend\" inside \"spending\""},
        {"last year", "last year", "only time words: the question itself"},
        {"", "", "empty"},
        {" \t\n", " \t\n", "separators only: the question itself"},
        {"?! \u2014 ...", "?! \u2014 ...", "no letters or digits: the question itself"},
        {std::string("\xff\xfe", 2), std::string("\xff\xfe", 2), "ill-formed UTF-8 alone"},
        {std::string("\xff"
                     "Acme\xfe ok",
                     9),
         "Acme ok", "ill-formed UTF-8 at the edges of a word"},
    };
    for (const Case& c : cases) EXPECT_EQ(retrieval_query(c.question), c.words) << c.why;
}

TEST(SearchWords, SpendingTermsStripped) {
    EXPECT_EQ(strip_spending_terms("Did Anna send the invoice last week?"),
              "Did Anna send the invoice");
    EXPECT_EQ(strip_spending_terms("What did I do yesterday?"), "What did I do");
    EXPECT_EQ(strip_spending_terms("today's total?"), "today's total");
}

TEST(SearchWords, TrimToWord) {
    // "'", "-" and "." stay at the ends like letters, so a lone dash stays a dash (the search
    // words never see it: its key is empty and it is dropped first).
    struct Case {
        std::string word;
        std::string kept;
    };
    const Case cases[] = {
        {"(report).", "report)."},
        {"'26", "'26"},
        {"-", "-"},
        {"\u2014", ""},
        {"\"x-ray\"", "x-ray"},
        {"\u00bfQu\u00e9?", "Qu\u00e9"},
        {"a", "a"},
        {"...", "..."},
        {"", ""},
        {"\u00b2)", "\u00b2"},
        {"(\xff"
         "a\xff)",
         "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_to_word(c.word), c.kept) << c.word;
    const std::string word = "[Acme]";
    const std::string_view kept = trim_to_word(word);
    EXPECT_EQ(kept.data(), word.data() + 1);  // a view, no copy
}

TEST(SearchWords, KeywordSet) {
    EXPECT_EQ(query_keyword_set("the status of projects"),
              (std::unordered_set<std::string>{"statu", "project"}));
    EXPECT_EQ(query_keyword_set("invoices invoice invoicess"),
              (std::unordered_set<std::string>{"invoice"}));
    EXPECT_TRUE(query_keyword_set("").empty());
    EXPECT_TRUE(query_keyword_set("what is it? \xff\xfe").empty());
}

store::MemoryCard named(std::vector<std::string> people, std::vector<std::string> organizations,
                        std::vector<std::string> projects) {
    store::MemoryCard card;
    card.people = std::move(people);
    card.organizations = std::move(organizations);
    card.projects = std::move(projects);
    return card;
}

TEST(SearchWords, ExpansionNames) {
    const std::vector<store::MemoryCard> hits = {
        named({"Anna", "anna", "Jo", "Ben Miller"}, {"Acme"}, {"QA", "Atlas"}),
        named({"Chris"}, {}, {}),
    };
    EXPECT_EQ(expansion_names("What did ANNA say?", hits), "Ben Miller Acme Atlas");

    const std::vector<store::MemoryCard> repeats = {
        named({"Ben"}, {}, {}),
        named({"Ben", "ben", "\u00c9va"}, {}, {}),
        named({"Dora"}, {}, {}),
    };
    EXPECT_EQ(expansion_names("status", repeats),
              "Ben ben \u00c9va");  // exact repeats only; two hits
    EXPECT_EQ(expansion_names("what about \u00e9va", repeats), "Ben ben");  // compared lower-cased

    EXPECT_EQ(expansion_names("anything", {}), std::nullopt);
    EXPECT_EQ(expansion_names("anything", std::vector{named({"Al", ""}, {"QA"}, {})}),
              std::nullopt);
    EXPECT_EQ(expansion_names("what about acme", std::vector{named({}, {"ACME"}, {})}),
              std::nullopt);
}

}  // namespace
}  // namespace kv::engine
