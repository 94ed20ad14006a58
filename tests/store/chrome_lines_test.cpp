// Line cleaning, hosts and sources of readings: pure functions, as tables.
#include "store/chrome_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::store {
namespace {

TEST(CleanLine, TableOfLines) {
    struct Row {
        std::string line;
        std::optional<std::string> cleaned;
    };
    const Row rows[] = {
        {"  Inbox \t  (12)  ", "Inbox (12)"},
        {"\u25B6 Play next", "Play next"},             // a play triangle goes
        {"\uE0B0Home\u200B page\uFEFF", "Home page"},  // icon glyph and invisible characters
        {"123", std::nullopt},                         // three ASCII digits
        {"1234", "1234"},
        {"OK", std::nullopt},         // two characters
        {"a.!", "a.!"},               // one letter and two marks
        {"--- . ---", std::nullopt},  // no letter or digit
        {"é\u00A0\u00A0ü", "é ü"},
        {"٣٤٥", "٣٤٥"},  // digits of another script are not ASCII digits
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(clean_line(row.line), row.cleaned) << row.line;
}

TEST(CleanLines, DropsRepeatsOfTheLineBefore) {
    // "OK" is dropped, so the third "Menu" follows the kept "Menu" and goes too.
    EXPECT_EQ(clean_lines("Menu\r\nMenu\nOK\nMenu\nBody text\n\n"), "Menu\nBody text");
    EXPECT_EQ(clean_lines("Menu\nMenu\nMenu"), "Menu");
}

TEST(UrlHost, TableOfAddresses) {
    struct Row {
        std::string address;
        std::optional<std::string> host;
    };
    const Row rows[] = {
        {"https://www.www.Example.COM/path?q=1", "example.com"},
        {"http://news.example.org", "news.example.org"},
        {"https://user@host.example:8443/x", "user@host.example:8443"},
        {"https://WWW.example.com/", "www.example.com"},  // only the lower-case prefix goes
        {"HTTPS://example.com/", std::nullopt},
        {"file:///home/ann/notes.md", std::nullopt},
        {"https://www./x", std::nullopt},
        {"https://example.com#top", "example.com"},
    };
    for (const Row& row : rows) EXPECT_EQ(url_host(row.address), row.host) << row.address;
}

TEST(LineSource, HostElseLowerCasedAppName) {
    EXPECT_EQ(line_source("Firefox", "https://www.Example.com/a"), "example.com");
    EXPECT_EQ(line_source("Firefox", "HTTPS://example.com/a"), "firefox");
    EXPECT_EQ(line_source("Éditeur", std::nullopt), "éditeur");
    EXPECT_TRUE(is_code_or_system_app("VISUAL STUDIO CODE"));
    EXPECT_TRUE(is_code_or_system_app("activity monitor"));
    EXPECT_FALSE(is_code_or_system_app("Code - Insiders"));
}

}  // namespace
}  // namespace kv::store
