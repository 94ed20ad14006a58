// When two texts are the same for the program: the normal form and the shared-words test.
#include <gtest/gtest.h>

#include "engine/text_compare.h"

namespace kv {
namespace {

TEST(NormaliseText, WhiteSpaceRunsBecomeOneBlankAndCaseFolds) {
    EXPECT_EQ(engine::normalise_text(" \t\n "), "");
    EXPECT_EQ(engine::normalise_text("  Send\tthe\n\nREPORT  now "), "send the report now");
    EXPECT_EQ(engine::normalise_text("ΣΟΦΟΣ\u00a0Ünïcode"), "σοφος ünïcode");
}

TEST(MostlySameWords, SharedLongWords) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"the cat sat", "the cat sat", false},  // no word of four characters
        {"alpha beta gamma", "alpha beta kilo lima mike november oscar papa quebec romeo", false},  // 2 of 3: 20 < 21
        {"alpha beta gamma", "alpha beta gamma kilo lima mike november oscar papa quebec", true},
        {"alpha", "ALPHA, delta, omega", true},
        {"alpha alpha alpha", "alpha", true},
        {"don't-stop", "stop", true},  // the hyphen and the apostrophe split; "don" is too short
        {"", "alpha", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::mostly_same_words(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(engine::mostly_same_words(c.b, c.a), c.same) << "swapped: " << c.a << " / " << c.b;
    }
    EXPECT_EQ(engine::word_set("Alpha alpha ALPHA bet").size(), 1u);
}

}  // namespace
}  // namespace kv
