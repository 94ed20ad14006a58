#include "store/text_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::store {
namespace {

TEST(NormaliseText, WhiteSpaceRunsBecomeOneSpaceAndCaseFolds) {
    struct Case {
        std::string text;
        std::string normal;
    };
    const Case cases[] = {
        {" \t\n\u00A0\u3000 ", ""},
        {"  Ship\tthe\n\nQ3   plan \r\n", "ship the q3 plan"},
        {"Budget\u2028Review\u00A0NOW", "budget review now"},
        {"ΟΔΟΣ", "οδος"},  // a capital sigma that ends the word becomes the final sigma
        {"STRASSE Straße", "strasse straße"},
        {"already normal", "already normal"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_text(c.text), c.normal) << c.text;
}

TEST(WordSet, LongerWordsOnlyEachOnce) {
    EXPECT_EQ(word_set("Invoice invoice INVOICE invoice."), (std::set<std::string>{"invoice"}));
    // Hyphens and apostrophes split words; "up", "q3", "the", "re" are too short.
    EXPECT_EQ(word_set("Re: the follow-up on Q3 budget's draft"),
              (std::set<std::string>{"follow", "budget", "draft"}));
    EXPECT_EQ(word_set("Café naïve 東京都庁"),
              (std::set<std::string>{"café", "naïve", "東京都庁"}));
    EXPECT_TRUE(word_set("a an the and for").empty());
}

TEST(MostlySameWords, SeventyPercentOfTheSmallerSet) {
    const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
    struct Case {
        std::string a, b;
        bool same;
        const char* why;
    };
    const Case cases[] = {
        {"alpha bravo kilo", ten, false, "2 of 3 shared: 20 < 21"},
        {"alpha bravo charlie", ten, true, "all 3 shared"},
        {"golf", ten, true, "a set of one word shared"},
        {"lima", ten, false, "a set of one word not shared"},
        {"the cat sat on a mat", "the cat sat on a mat", false, "only short words"},
        {"", ten, false, "an empty set"},
        {"Send the Q3-Budget draft!", "send budget DRAFT", true, "case and punctuation"},
        {"send send send budget", "budget send", true, "repeats count once"},
        {"alpha bravo charlie delta echo foxtrot golf kilo lima mike", ten, true,
         "7 of 10: 70 ≥ 70"},
        {"alpha bravo charlie delta echo foxtrot kilo lima mike oscar", ten, false, "6 of 10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mostly_same_words(c.a, c.b), c.same) << c.why;
        EXPECT_EQ(mostly_same_words(c.b, c.a), c.same) << c.why << " (swapped)";
    }
}

}  // namespace
}  // namespace kv::store
