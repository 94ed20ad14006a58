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
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_name(c.name), c.normal) << c.name;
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fact_key(c.subject, c.attribute), c.key) << c.subject << " / " << c.attribute;
    }
    EXPECT_EQ(fact_key("due-date", "x"), fact_key("Due Date", "X"));
}

}  // namespace
}  // namespace kv::store
