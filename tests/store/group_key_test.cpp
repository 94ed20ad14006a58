#include "store/group_key.h"

#include <gtest/gtest.h>

namespace kv::store {
namespace {

struct Case {
    const char* app;
    const char* title;
    std::optional<std::string_view> url;
    const char* key;
};

TEST(GroupKey, AddressOrProgramAndTitle) {
    const Case cases[] = {
        // Web and file addresses group by the address before its query, without trailing slashes.
        {"Chrome", "Inbox", "https://Mail.Example.com/Inbox/?tab=1#section",
         "https://mail.example.com/inbox"},
        {"Chrome", "Doc", "http://example.com///", "http://example.com"},
        {"Explorer", "Report", "file:///C:/Docs/Report.PDF", "file:///c:/docs/report.pdf"},
        // An in-page route keeps its fragment up to its own '?', in its own case.
        {"Chrome", "App", "https://app.example.com/?x=1#/Board/42?view=list",
         "https://app.example.com#/Board/42"},
        {"Chrome", "App", "https://app.example.com/#Section", "https://app.example.com"},
        {"Chrome", "Short", "http", "http"},
        {"Chrome", "Scheme", "file:", "file:"},
        // Anything else groups by program and trimmed title, both lower-cased in full.
        {"Notes", "  Grocery List \t", std::nullopt, "notes|grocery list"},
        {"Chrome", "Tab", "ftp://example.com", "chrome|tab"},
        {"Chrome", "Tab", "HTTP://EXAMPLE.COM", "chrome|tab"},
        {"Chrome", "Tab", "htt", "chrome|tab"},
        {"Chrome", "Tab", "file", "chrome|tab"},
        {"Chrome", "Tab", "", "chrome|tab"},
        {"Word", "\u00a0ΟΔΟΣ Straße\u3000", std::nullopt, "word|οδος straße"},
        {"", "", std::nullopt, "|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(group_key(c.app, c.title, c.url), c.key) << c.app << " " << c.title;
}

}  // namespace
}  // namespace kv::store
