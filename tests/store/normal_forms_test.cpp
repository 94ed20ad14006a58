#include "store/normal_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::store {
namespace {

TEST(NormalizeName, TableOfCases) {
    struct Case {
        std::string name, normal;
    };
    const Case cases[] = {
        {"  Dr.  Anna   SMITH, ", "dr. anna smith"},
        {"\"Acme Corp.\"", "acme corp"},
        {"Acme Corp. Ltd", "acme corp. ltd"},  // inner marks stay
        {". Anna", " anna"},                   // the uncovered blank stays
        {"Anna .", "anna "},
        {"", ""},
        {"...", ""},
        {"'\";:,.", ""},
        {"Anna\u00A0Smith", "anna smith"},
        {"Anna\tSmith\n", "anna smith"},
        {"ΟΔΟΣ ΣΟΦΙΑΣ", "οδος σοφιας"},
        {"Zoë-Ann O'Neil", "zoë-ann o'neil"},
        {"\"Acme, Inc.\"", "acme, inc"},  // outer marks go, the inner comma stays
        {"  Big   Apple ", "big apple"},  // the alias form a lookup compares with
        {"BIG APPLE", "big apple"},
        {" Jo ", "jo"},
        {"\u0130zmir", "i\u0307zmir"},          // İ lower-cases to two characters
        {"Anna\u2028\u3000Berg", "anna berg"},  // any White_Space run is one blank
        {"Anna\u200BBerg", "anna\u200bberg"},   // a zero-width space is no white space
        {":;Anna;:", "anna"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_name(c.name), c.normal) << c.name;
}

TEST(TrimNamePunctuation, TableOfCases) {
    struct Case {
        std::string text, trimmed;
    };
    const Case cases[] = {
        {"\"Acme, Inc.\"", "Acme, Inc"},
        {"'.,;:\"", ""},
        {" Anna. ", " Anna. "},  // white space is not trimmed, so the marks inside it stay
        {"(Anna)", "(Anna)"},    // other punctuation stays
        {"Anna!.", "Anna!"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_name_punctuation(c.text), c.trimmed) << c.text;
}

TEST(FactKey, TableOfCases) {
    struct Case {
        std::string subject, attribute, key;
    };
    const Case cases[] = {
        {"Project  Atlas", "Due-date", "project atlas|due date"},
        {"Q3 Budget", "due-date", "q3 budget|due date"},
        {"Anna's  team", "Lead", "anna s team|lead"},
        {"", "", "|"},
        {"--", "!", "|"},
        {"ÉCOLE", "Größe", "école|größe"},
        {"a|b", "c", "a b|c"},  // a bar in the input is a separator
        {"ΟΔΟΣ", "Due Date", "οδος|due date"},
        {"\u0130zmir office", "Size\u00B2", "i\u0307zmir office|size\u00B2"},  // No digits stay
        {"Q3\u00A0Budget", "due\tdate", "q3 budget|due date"},
        {"  Budget  ", " Due  Date ", "budget|due date"},  // trimming does not change the key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fact_key(c.subject, c.attribute), c.key) << c.subject << " / " << c.attribute;
    }
    EXPECT_EQ(fact_key("due-date", "x"), fact_key("Due Date", "X"));
}

}  // namespace
}  // namespace kv::store
