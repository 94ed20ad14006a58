// Window titles: cleaned titles and document names, as tables.
#include "capture/titles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::capture {
namespace {

TEST(CleanTitle, CountersAndBulletsGo) {
    struct Row {
        std::string title, cleaned;
    };
    const Row rows[] = {
        {"  (3) Inbox - Mail  ", "Inbox - Mail"},
        {"(99+) Inbox", "Inbox"},
        {"(2) \u2022 (5) \u25CF Chat", "Chat"},  // repeated until nothing changes
        {"(12)", ""},                            // only a counter
        {"(draft) Report", "(draft) Report"},    // letters inside stay
        {"() Report", "() Report"},
        {"Report (3)", "Report (3)"},
    };
    for (const Row& row : rows) EXPECT_EQ(clean_title(row.title), row.cleaned) << row.title;
}

TEST(DocumentFromTitle, NamesWithKnownExtensions) {
    struct Row {
        std::string title;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"Quarterly Report.PDF - Document Viewer", "Quarterly Report.PDF"},
        {"notes.md \u2014 Editor", "notes.md"},
        {"  budget.xlsx | Sheets ", "budget.xlsx"},
        {"draft.v2.docx", "draft.v2.docx"},
        {"holiday.png - Image Viewer", std::nullopt},  // a picture
        {"archive.tarball - Files", std::nullopt},     // extension of six or more characters
        {"setup.exe - Installer", std::nullopt},       // not a document kind
        {"Inbox - Mail", std::nullopt},
        {"a - b.txt - Editor", std::nullopt},  // only the part before the first " - " is tried
    };
    for (const Row& row : rows) EXPECT_EQ(document_from_title(row.title), row.name) << row.title;
}

}  // namespace
}  // namespace kv::capture
