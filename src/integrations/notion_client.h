// The Notion API, spoken with the user's integration token: the pages shared with the
// integration, a page's blocks as text lines, the workspace a token belongs to, and a new
// page under a parent page. Also the two readers that go with it: ISO-8601 times and page
// ids out of page addresses.
//
// Every call blocks its thread until the answer or the 30-second time-out, keeps nothing and
// takes no lock of the program; the token is handed in by the caller and never logged. The
// API is at "https://api.notion.com/v1"; tests put a stand-in on 127.0.0.1 there through
// KOVALUNE_NOTION_API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "runtime/http.h"

namespace kv::integrations {

inline constexpr std::string_view kNotionApi = "https://api.notion.com/v1";
inline constexpr const char* kNotionApiVariable = "KOVALUNE_NOTION_API";
inline constexpr std::string_view kNotionVersion = "2022-06-28";
inline constexpr std::string_view kTokenRefused = "Notion did not accept that token";
inline constexpr std::string_view kNoPageReturned = "Notion did not return a page";
// At most this many pages from one search (the most recently edited).
inline constexpr size_t kMostNotionPages = 2000;
// A page's text stops descending into children once it holds more than this many bytes.
inline constexpr size_t kPageTextBudget = 60'000;

struct NotionPage {
    std::string id;           // as Notion writes it, with dashes
    std::string title;        // "Untitled" without a non-empty title
    int64_t last_edited = 0;  // ms since 1970; 0 when unreadable
    bool operator==(const NotionPage&) const = default;
};

// A request to the API: `path` begins with "/"; POST when `method` is "POST", else GET; the
// bearer token and the API version as headers; 30 seconds in all.
[[nodiscard]] runtime::http::Request notion_request(std::string_view method, std::string_view path,
                                                    std::string_view token);

// Every page shared with the integration, newest edit first, at most 2,000.
[[nodiscard]] Result<std::vector<NotionPage>> notion_search_pages(std::string_view token);

// Appends one line per block with text ("- " before list items and to-dos, "# " before
// headings), descending into children down to three levels; see kPageTextBudget.
[[nodiscard]] Status notion_page_text(std::string_view token, std::string_view block_id, int depth,
                                      std::string& text);

// The concatenated "plain_text" of a rich-text array; empty for anything else.
[[nodiscard]] std::string notion_plain_text(const json::Value& rich_text);

// The workspace name of the token's bot (possibly empty); kTokenRefused on 401.
[[nodiscard]] Result<std::string> notion_workspace(std::string_view token);

// Creates a page with the title and one paragraph per non-blank line of `text` (at most 100)
// under `parent_id`; the new page's address.
[[nodiscard]] Result<std::string> notion_create_page(std::string_view token,
                                                     std::string_view parent_id,
                                                     std::string_view title, std::string_view text);

// Milliseconds since 1970 of '2024-05-01T09:30:00.000Z' and the like. Needs the "T"; the
// clock's seconds and fraction may be left out; an offset ("+02:00", "-0530", "+02") is
// applied, "Z" or none is UTC. Fields are not range-checked: they carry over; a time that a
// 64-bit count of milliseconds cannot hold gives none.
[[nodiscard]] std::optional<int64_t> parse_iso_time(std::string_view text);

// The dashed 36-character id in a page address or id: the last 32 hex digits of its last
// path segment (without query or fragment).
[[nodiscard]] std::optional<std::string> notion_page_id(std::string_view text);

}  // namespace kv::integrations
