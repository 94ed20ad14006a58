#include "engine/answer_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::engine {
namespace {

TEST(KeepsAnswerLine, TableOfCases) {
    struct Case {
        std::string line;
        bool kept;
        const char* why;
    };
    const Case cases[] = {
        {"Note: the March invoice does not count.", false, "rule 1"},
        {"   NOTE: see above", false, "rule 1 after leading spaces"},
        {"\u00A0note:x", false, "rule 1 after Unicode white space"},
        {"(Note that it is late)", false, "rule 2"},
        {"  (Note", false, "rule 2 after leading spaces"},
        {"However, invoice 7 is not expiring this month.", false, "rule 3, however"},
        {"Invoice 8 does not qualify, see note: above", false, "rule 3, note:"},
        {"- Invoice 12 [3] falls outside the window", false, "rule 4"},
        {"- Invoice 12 falls outside the window", true, "phrase without citation"},
        {"(note) invoice 9", true, "rule 2 wants Note in exactly this case"},
        {"- Invoice 14 [2]", true, "citation without phrase"},
        {"However, invoice 15 is due [1]", true, "however without phrase"},
        {"Notes: three invoices", true, "notes: is not note:"},
        {"", true, "empty line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keeps_answer_line(c.line), c.kept) << c.why << ": " << c.line;
}

TEST(LacksMarkers, PhraseAndCitationTogetherRemoveALine) {
    struct Case {
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {"- Invoice 3 does not count, it was paid [4]", false},
        {"- Invoice 3 does not count, it was paid", true},
        {"Invoice 5 is NOT THIS MONTH [2]", false},  // tested on the lower-cased line
        {"Invoice 6 doesn't count [1]", false},      // ASCII apostrophe
        {"Invoice 6 doesn\u2019t count [1]", true},  // a typographic one is another phrase
        {"Invoice 7 [1]", true},
        {"so it does not [", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lacks_markers(c.line), c.kept) << c.line;
}

}  // namespace
}  // namespace kv::engine
