// The checks an answer passes before it is shown, case by case as the model writes them.
#include "engine/ask_checks.h"

#include <gtest/gtest.h>

namespace kv::engine {
namespace {

TEST(AskChecks, RefusalsAreTheirOpeningWordsAfterTrimming) {
    struct Case {
        const char* answer;
        bool refusal;
    };
    const Case cases[] = {
        {"  No, I could not find that.", false},  // "no," is not "no "
        {"No record of a meeting with Sam.", true},
        {"None of your memories mention it.", true},
        {"Nobody mentioned it.", false},
        {"I don\u2019t have that", false},  // typographic apostrophe
        {"I don't have that", true},
        {"\n  NOTHING in the window.  ", true},
        {"Notably, the invoice was paid [1].", false},
        {"There's no invoice from May.", true},
        {"The sources do not say.", true},
        {"no", false},  // shorter than "no "
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_refusal(c.answer), c.refusal) << c.answer;
}

TEST(AskChecks, ListAnswersLoseTheLinesThatSayAnItemDoesNotCount) {
    struct Case {
        const char* line;
        bool kept;
    };
    const Case cases[] = {
        {"Note: the March invoice is excluded.", false},
        {"Some notes: all paid.", true},
        {"(Note that this is an estimate.)", false},
        {"  (Note the date.)", false},  // leading blanks skipped
        {"The 2023 bill does not count [2]", false},
        {"The 2023 bill does not count", true},
        {"However, the old order falls outside the window.", false},
        {"However, both count.", true},
    };
    for (const auto& c : cases) {
        const std::string answer = std::string("Paid [1]\n") + c.line + "\nDue [3]\n";
        EXPECT_EQ(drop_excluded_lines(answer),
                  c.kept ? "Paid [1]\n" + std::string(c.line) + "\nDue [3]" : "Paid [1]\nDue [3]")
            << c.line;
    }
    EXPECT_EQ(drop_excluded_lines("a\r\nNote: x\r\nb"), "a\nb");
    EXPECT_EQ(drop_excluded_lines("Note: only this"), "");
}

TEST(AskChecks, CitationsOfMissingSourcesGoAndEverythingElseStays) {
    struct Case {
        const char* answer;
        const char* cleaned;
    };
    const Case cases[] = {
        {"Paid [2] and [5].", "Paid [2] and ."},
        {"[0] first", "first"},
        {"See [S] and [square brackets].", "See [S] and [square brackets]."},
        {"[ 2 ] and [+2] and [-1]", "[ 2 ] and [+2] and [-1]"},
        {"Open [2", "Open [2"},
        {"«[2»", "«[2»"},
        {"[1, 2] both", "[1, 2] both"},
        {"  Paid [3].  ", "Paid [3]."},
        {"Far [18446744073709551616] away",
         "Far [18446744073709551616] away"},  // past 64 bits: no number
        {"Near [18446744073709551615] away", "Near  away"},
        {"[[3]]", "[[3]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(drop_bad_citations(c.answer, 3), c.cleaned) << c.answer;
}

TEST(AskChecks, MarkdownMarksAndListBulletsAreRemoved) {
    struct Case {
        const char* answer;
        const char* plain;
    };
    const Case cases[] = {
        {"**Total:** `42`", "Total: 42"},
        {"- - item", "item"},
        {"\u2022 point", "point"},
        {"a*b", "ab"},
        {"line\n", "line"},
        {"- \u2022 - mixed", "- mixed"},  // the dashes, then the bullets
        {"  - indented", "  - indented"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_markdown(c.answer), c.plain) << c.answer;
}

TEST(AskChecks, TheCitedSetKeepsSourcesInOrderWithTheirNumbers) {
    std::vector<AskSource> sources(5);
    for (uint64_t i = 0; i < 5; ++i) sources[i].n = i + 1;
    const std::set<uint64_t> cited = cited_set("Paid [4], see [2] and [9] and [2].", 5);
    EXPECT_EQ(cited, (std::set<uint64_t>{2, 4}));
    retain_listed_ids(sources, cited);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].n, 2u);
    EXPECT_EQ(sources[1].n, 4u);
    EXPECT_TRUE(cited_set("nothing cited [0] [6]", 5).empty());
    retain_listed_ids(sources, {});
    EXPECT_TRUE(sources.empty());
}

TEST(AskChecks, PunctuationIsTrimmedAtTheEndsOnly) {
    EXPECT_EQ(trim_punctuation("(Friday),"), "Friday");
    EXPECT_EQ(trim_punctuation("[12]"), "12");
    EXPECT_EQ(trim_punctuation_no_brackets("[12],"), "[12]");
    EXPECT_EQ(trim_punctuation("'a.b'"), "a.b");
    EXPECT_EQ(trim_punctuation(".,;"), "");
    EXPECT_EQ(normalise_separators("12,500 and 12\u00A0500"), "12500and12500");
}

TEST(AskChecks, FiguresThatNoSourceHolds) {
    struct Case {
        const char* answer;
        const char* sources;
        std::vector<std::string> figures;
    };
    const Case cases[] = {
        {"It was $1,200.", "1200 dollars", {"$1,200"}},
        {"It was 1,200.", "1 200 in all", {}},
        {"In 2024.", "the 2024 plan", {}},
        {"I bought 7 apples.", "nothing", {}},
        {"Due 15 March.", "March 15", {}},
        {"Due 16 March and 17 March.", "March 15", {"16 March", "17 March"}},
        {"On Monday.", "Mon 3 June", {}},
        {"On Mondays.", "nothing", {}},
        {"On Friday, 12,500 and 12500 [1].", "nothing", {"12,500", "Friday"}},
        {"Twice 42 and 42.", "none", {"42"}},
        {"Up 20 %.", "up 20%", {}},
        {"Cited [12] only.", "none", {}},
        {"On friday or FRIDAY.", "nothing", {"Friday"}},
        {"", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unsupported_figures(c.answer, c.sources), c.figures) << c.answer;
}

}  // namespace
}  // namespace kv::engine
