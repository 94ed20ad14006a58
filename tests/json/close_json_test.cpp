// The repair of answers cut off by the token limit, one row per way an answer can end.
#include "json/close_json.h"

#include <gtest/gtest.h>

namespace kv::json {
namespace {

TEST(CloseJson, RepairsEachKindOfCut) {
    const struct {
        const char* where;
        const char* cut;
        const char* repaired;
    } cases[] = {
        {"inside the summary's text", R"({"title": "Plan", "summary": "We will)",
         R"({"title": "Plan"})"},
        {"inside the second name", R"({"title": "Plan", "people": ["Ann", "Bo)",
         R"({"title": "Plan", "people": ["Ann"]})"},
        {"inside the first task's due",
         R"({"title": "Plan", "tasks": [{"text": "I will send it", "owner": "mine", "due": "Fri)",
         R"({"title": "Plan", "tasks": [{"text": "I will send it", "owner": "mine"}]})"},
        {"after the comma behind keep", R"({"title": "Plan", "keep": true,)",
         R"({"title": "Plan", "keep": true})"},
        {"after the colon of keep", R"({"title": "Plan", "keep":)", R"({"title": "Plan"})"},
        {"inside a key", R"({"title": "Plan", "summ)", R"({"title": "Plan"})"},
        {"inside the first member's text", R"({"title": "Pla)", "{}"},
        {"inside the first name", R"({"title": "Plan", "people": ["An)",
         R"({"title": "Plan", "people":})"},
        {"after the array's bracket", R"({"title": "Plan", "people": [)",
         R"({"title": "Plan", "people":})"},
        {"inside a nested object", R"({"facts": [{"subject": "budget", "value": "₹35)",
         R"({"facts": [{"subject": "budget"}]})"},
        {"after an escaped quote", R"({"title": "say \"hi)", "{}"},
        {"after an escaped backslash", R"({"title": "a\\", "summary": "b)", R"({"title": "a\\"})"},
        {"before Unicode white space", "{\"title\": \"Plan\",\u00A0\u2003", R"({"title": "Plan"})"},
        {"inside a top-level array", R"(["keep", "ti)", R"(["keep"])"},
        {"in a number", R"({"confidence": 0.)", R"({"confidence": 0.})"},
        {"a whole answer", R"({"people": ["Ann"], "keep": true})",
         R"({"people": ["Ann"], "keep": true})"},
        {"an empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(close_json(c.cut), c.repaired) << c.where;
}

TEST(CloseJson, NeverRemovesTheOutermostBracket) {
    EXPECT_EQ(close_json("{"), "{}");
    EXPECT_EQ(close_json("[[["), "[]");
    EXPECT_EQ(close_json(R"({"a": [[)"), R"({"a":})");
}

}  // namespace
}  // namespace kv::json
