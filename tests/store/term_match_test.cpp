// Finding a term without regard to case: containment and replacement anywhere, the whole-word
// matcher of forgetting, its quick look at a text's bytes, and the string values of JSON.
#include "store/term_match.h"

#include <gtest/gtest.h>

#include <string>

#include "store/forget.h"
#include "store/json_strings.h"

namespace kv::store {
namespace {

TEST(CaseInsensitiveMatch, ContainsAnywhere) {
    struct Case {
        const char* text;
        const char* term;
        bool contained;
    };
    const Case cases[] = {
        {"Meeting with ANNA", "anna", true},
        {"any text", "", true},
        {"", "", true},
        {"", "a", false},
        {"Joanne", "ann", true},           // anywhere, inside a word too
        {"ÉMILE arrives", "émile", true},  // every letter, not only A to Z
        {"Émile", "EMILE", false},         // accents are not dropped
        {"ΣΟΦΊΑ", "σοφία", true},
        {"straße", "STRASSE", false},  // one character for one
        {"İzmir", "izmir", false},     // İ folds to no i
        {"50%", "50%", true},
        {"50", "50%", false},  // % is a character, not a wildcard
        {"axb", "a_b", false},
        {"\xff\xfe anna", "ANNA", true},  // ill-formed bytes around a match
    };
    for (const Case& c : cases)
        EXPECT_EQ(contains_ci(c.text, c.term), c.contained) << c.text << " / " << c.term;
}

TEST(CaseInsensitiveMatch, ReplacesAnywhereKeepingTheRestAsWritten) {
    struct Case {
        const char* text;
        const char* term;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"Call Anna at noon", "anna", "[forgotten]", "Call [forgotten] at noon"},
        {"ANNA and anna", "Anna", "X", "X and X"},
        {"annanna", "anna", "X", "Xnna"},  // matches never overlap
        {"Call Anna", "", "X", "Call Anna"},
        {"İzmir trip with Anna", "anna", "X",
         "İzmir trip with X"},  // other characters change nothing
        {"İzmir trip with anna", "anna", "X", "İzmir trip with X"},
        {"Ärger mit ÄRGER", "ärger", "X", "X mit X"},
        {"ΟΔΥΣΣΕΥΣ sails", "οδυσσευς", "X", "X sails"},  // final sigma and capital sigma fold alike
        {"\xc3(Anna\xc3", "anna", "X", "\xc3(X\xc3"},    // ill-formed bytes copied through
        {"Kelvin: 3 \xe2\x84\xaa", "3 k", "X", "Kelvin: X"},  // the Kelvin sign folds to k
    };
    for (const Case& c : cases)
        EXPECT_EQ(replace_ci(c.text, c.term, c.replacement), c.expected) << c.text;
}

TEST(WholeWordMatch, ALetterOrDigitAtTheEdgeHasNoneBesideIt) {
    struct Case {
        const char* text;
        const char* term;
        const char* forgotten;
    };
    const Case cases[] = {
        {"Anna Berg and ANNA", "anna", "[forgotten] Berg and [forgotten]"},
        {"Joanne and Annabel", "ann", "Joanne and Annabel"},
        {"check the email from AI team", "AI", "check the email from [forgotten] team"},
        {"(Anna), 'anna'; anna.", "Anna", "([forgotten]), '[forgotten]'; [forgotten]."},
        {"https://anna.example.com/x", "anna", "https://[forgotten].example.com/x"},
        {"Anna Berg met Anna Bergman", "anna berg", "[forgotten] met Anna Bergman"},
        {"50% off, 150% up, 50%off", "50%", "[forgotten] off, 150% up, [forgotten]off"},
        {"50 and 50", "50%", "50 and 50"},
        {"a_b and axb and a_bc", "a_b", "[forgotten] and axb and a_bc"},
        {"Émile, ÉMILE, émile", "émile", "[forgotten], [forgotten], [forgotten]"},
        {"İzmir trip with Anna", "anna", "İzmir trip with [forgotten]"},
        {"annanna anna", "anna", "annanna [forgotten]"},
        {"Anna2 and 2Anna", "anna", "Anna2 and 2Anna"},  // digits count as word characters
        {"ÄAnna", "anna", "ÄAnna"},                      // so do letters of any script
        {"x\xc5\xbfofie", "xsofie", "[forgotten]"},      // the long s folds to s
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forget_in_text(c.text, c.term), c.forgotten) << c.text << " / " << c.term;
        const TermMatcher matcher(c.term, TermMatcher::Edges::Words);
        EXPECT_EQ(matcher.found_in(c.text), std::string(c.forgotten) != c.text)
            << c.text << " / " << c.term;
    }
}

TEST(WholeWordMatch, TheQuickLookNeverMissesAMatch) {
    // Texts whose term is spelled with characters that fold into ASCII, or through a JSON
    // escape: the quick look must let them through to the real match.
    const TermMatcher sk("ska", TermMatcher::Edges::Words);
    EXPECT_TRUE(
        sk.may_be_in("\xc5\xbf\xe2\x84\xaa"
                     "a"));
    EXPECT_TRUE(
        sk.found_in("the \xc5\xbf\xe2\x84\xaa"
                    "a band"));
    EXPECT_FALSE(sk.may_be_in("nothing here"));
    const TermMatcher anna("anna", TermMatcher::Edges::Words);
    EXPECT_FALSE(anna.may_be_in("[\"\\u0041nna\"]"));
    EXPECT_TRUE(anna.may_be_in("[\"\\u0041nna\"]", /*json=*/true));
    EXPECT_FALSE(anna.may_be_in("ann"));
    const TermMatcher greek("σοφία",
                            TermMatcher::Edges::Words);  // no ASCII: every text is looked at
    EXPECT_TRUE(greek.may_be_in("plain"));
    EXPECT_TRUE(greek.found_in("η ΣΟΦΊΑ"));
}

TEST(ForgetPattern, TrimmedAndAtLeastTwoCharactersBesidesPercentSigns) {
    struct Case {
        const char* term;
        const char* pattern;  // nullptr: too short
    };
    const Case cases[] = {
        {"  Anna  ", "Anna"},
        {"\xc2\xa0"
         "Anna\t",
         "Anna"},  // Unicode white space
        {"", nullptr},
        {"   ", nullptr},
        {"a", nullptr},
        {" é ", nullptr},  // one character of two bytes
        {"x%", nullptr},
        {"%%x%", nullptr},
        {"50%", "50%"},
        {"%ab", "%ab"},
        {"ab", "ab"},
    };
    for (const Case& c : cases) {
        const auto pattern = forget_pattern(c.term);
        if (c.pattern) {
            ASSERT_TRUE(pattern) << c.term;
            EXPECT_EQ(*pattern, c.pattern);
        } else {
            EXPECT_FALSE(pattern) << c.term;
        }
    }
}

TEST(ForgetLists, EntriesRewrittenOrDropped) {
    EXPECT_EQ(drop_entries_mentioning(R"(["Anna Berg","Tom","Joanne"])", "anna"),
              R"(["Tom","Joanne"])");
    EXPECT_EQ(forget_in_list(R"(["Ask Anna first","Tom"])", "ANNA"),
              R"(["Ask [forgotten] first","Tom"])");
    EXPECT_EQ(forget_in_list(R"(["line\nAnna"])", "anna"),
              R"(["line\n[forgotten]"])");  // the entry, not its JSON
    for (const char* not_a_list : {"", "{}", "[1]", "not json", "[\"a\""}) {
        EXPECT_EQ(forget_in_list(not_a_list, "anna"), "[]") << not_a_list;
        EXPECT_EQ(drop_entries_mentioning(not_a_list, "anna"), "[]") << not_a_list;
    }
}

TEST(JsonStrings, EveryStringValueAtAnyDepth) {
    const std::string text =
        R"( {"kind": "memory", "card": {"title": "Anna's plan", "people": ["Anna", 3, null]},
        "n": 1.50e1, "Anna": true} )";
    std::vector<std::string> seen;
    auto any = any_json_string(text, [&](const std::string& s) {
        seen.push_back(s);
        return false;
    });
    ASSERT_TRUE(any) << any.error();
    EXPECT_FALSE(*any);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"memory", "Anna's plan", "Anna"}));  // keys are not values

    auto mapped = map_json_strings(text, [](const std::string& s) -> std::optional<std::string> {
        if (s.find("Anna") == std::string::npos) return std::nullopt;
        return "said \"X\"";
    });
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(
        *mapped,
        R"( {"kind": "memory", "card": {"title": "said \"X\"", "people": ["said \"X\"", 3, null]},
        "n": 1.50e1, "Anna": true} )");  // all else byte for byte

    for (const char* bad : {"", "[1,]", "{\"a\" 1}", "[1] 2", "\"open"}) {
        EXPECT_FALSE(map_json_strings(bad, [](const std::string&) { return std::nullopt; })) << bad;
    }
    // Nested far deeper than any call stack would take.
    const std::string deep = std::string(200'000, '[') + "\"Anna\"" + std::string(200'000, ']');
    auto found = any_json_string(deep, [](const std::string& s) { return s == "Anna"; });
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
}

}  // namespace
}  // namespace kv::store
