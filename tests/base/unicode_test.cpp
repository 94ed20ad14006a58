#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

namespace kv::base {
namespace {

TEST(Unicode, LettersAndDigitsOfEveryScript) {
    struct Case {
        char32_t c;
        bool letter_or_digit;
        bool white_space;
    };
    const Case cases[] = {
        {U'a', true, false},
        {U'Z', true, false},
        {U'7', true, false},
        {U'é', true, false},
        {U'東', true, false},
        {U'٣', true, false},  // Arabic-Indic 3 (Nd)
        {U'²', true, false},
        {U'Ⅻ', true, false},
        {U'ß', true, false},  // No, Nl
        {U'\'', false, false},
        {U'-', false, false},
        {U'_', false, false},
        {U'’', false, false},
        {U'€', false, false},
        {U'\0', false, false},
        {U' ', false, true},
        {U'\t', false, true},
        {U'\n', false, true},
        {U'\u00A0', false, true},
        {U'\u2028', false, true},
        {U'\u3000', false, true},
        {U'\u200B', false, false},  // a zero-width space is no White_Space
        {kReplacementChar, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_letter_or_digit(c.c), c.letter_or_digit) << std::hex << uint32_t(c.c);
        EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << uint32_t(c.c);
    }
}

TEST(Unicode, FullCaseMappingWithFinalSigma) {
    struct Case {
        std::string text, lower, upper;
    };
    const Case cases[] = {
        {"Straße", "straße", "STRASSE"},
        {"ÉCOLE Größe", "école größe", "ÉCOLE GRÖSSE"},
        {"ΟΔΟΣ", "οδος" /* final ς */, "ΟΔΟΣ"},
        {"ΣΑΣ ΣΟΦΙΑ", "σας σοφια", "ΣΑΣ ΣΟΦΙΑ"},  // only the sigma that ends a word
        {"İzmir", "i\u0307zmir", "İZMIR"},        // one character becomes two
        {"東京 ٣", "東京 ٣", "東京 ٣"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    }
}

TEST(Unicode, CaseMappingIgnoresTheProcessLocale) {
    // Under a Turkish default locale ICU would map I to dotless ı; stored keys must not move.
    const std::string previous = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(to_lower("INVOICE"), "invoice");
    EXPECT_EQ(to_upper("iz"), "IZ");
    uloc_setDefault(previous.c_str(), &status);
}

TEST(Unicode, CharactersAreScalarValuesAndIllFormedBytesAreOneEach) {
    EXPECT_EQ(char_count("çöğ"), 3u);
    EXPECT_EQ(std::string("çöğ").size(), 6u);
    EXPECT_EQ(char_count("a\xff"
                         "b"),
              3u);
    EXPECT_EQ(char_count("\xe6\x9d"), 1u);  // a truncated sequence at the end
    EXPECT_EQ(first_chars("çöğx", 2), "çö");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("", 1), "");
    EXPECT_EQ(to_lower("A\xff"
                       "B"),
              "a\xff"
              "b");  // copied through, not dropped
    std::size_t pos = 1;
    EXPECT_EQ(next_char("a\xff"
                        "b",
                        pos),
              kReplacementChar);
    EXPECT_EQ(pos, 2u);
}

TEST(Unicode, WhiteSpaceSplitsAndTrims) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space("  jean\u00A0luc \t x\u3000"), (Words{"jean", "luc", "x"}));
    EXPECT_EQ(split_white_space(" \t\n "), Words{});
    EXPECT_EQ(split_white_space(""), Words{});
    EXPECT_EQ(trim_start("\u2028 \tNote: x "), "Note: x ");
    EXPECT_EQ(trim("\u2028 \tNote: x \r\n\u3000"), "Note: x");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("x\xff "), "x\xff");
    EXPECT_EQ(trim_end(" Note: x \u3000\n"), " Note: x");
    EXPECT_EQ(trim("\u00A0 é \u200B \t"), "é \u200B");  // a zero-width space stays
    EXPECT_TRUE(is_blank(" \r\t\u00A0"));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" \u200B"));
}

}  // namespace
}  // namespace kv::base

namespace kv::base {
namespace {

TEST(Unicode, LastCharsAndTrailingWhiteSpace) {
    struct Case {
        std::string text;
        size_t n;
        std::string last;
        std::string without_trailing_space;
    };
    const Case cases[] = {
        {"abc", 2, "bc", "abc"},
        {"grüße \u3000\n", 4, "e \u3000\n", "grüße"},
        {"東京", 5, "東京", "東京"},
        {"", 3, "", ""},
        {" \t", 1, "\t", ""},
        {"a\xff ", 2, "\xff ", "a\xff"},  // an ill-formed byte is one character, not white space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(last_chars(c.text, c.n), c.last) << c.text;
        EXPECT_EQ(trim_end(c.text), c.without_trailing_space) << c.text;
    }
}

}  // namespace
}  // namespace kv::base
