// Line cleaning of captured text and the interface-chrome filter. A reading is cleaned line by
// line (icon glyphs, box drawing and invisible characters removed, white space collapsed,
// lines without a letter or digit dropped); short lines that keep coming back for the same
// source (web site, or program without a site) are dropped as chrome: menus, buttons,
// navigation, footers. The counts live in `source_lines`, keyed by the SHA-256 of the line.
//
// The cleaning functions are pure and run on any thread. `drop_chrome_lines` reads the store's
// connection and runs with the Store lock held by its caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace kv::store {

// The longest line (in characters) that is counted and can be dropped as chrome.
inline constexpr std::size_t kChromeLineMaxChars = 60;
// A line counted in this many earlier readings of its source is chrome.
inline constexpr int64_t kChromeCount = 2;

// The cleaned line, or none when it is to be dropped (no letter or digit, fewer than three
// characters, or exactly three ASCII digits).
[[nodiscard]] std::optional<std::string> clean_line(std::string_view line);

// Every line cleaned; dropped lines and a line equal to the one kept before it left out;
// joined with "\n". No chrome counting: the overlay and the meeting-screen watch use it.
[[nodiscard]] std::string clean_lines(std::string_view text);

// The host of an http or https address (the scheme in lower case exactly), without leading
// "www." and lower-cased; user information and port stay. None for any other address.
[[nodiscard]] std::optional<std::string> url_host(std::string_view address);

// The source of a reading: the host of its address, else its app name lower-cased.
[[nodiscard]] std::string line_source(std::string_view app_name,
                                      std::optional<std::string_view> address);

// Editors, terminals and system tools whose readings the start-up re-clean removes.
[[nodiscard]] bool is_code_or_system_app(std::string_view app_name);

// The clean text of a reading against the counts as they stand: cleaned lines, without the
// short lines counted at least twice for `source` and without a line equal to the one kept
// before it. A failing count lookup keeps its line.
[[nodiscard]] std::string drop_chrome_lines(std::string_view raw_text, std::string_view source,
                                            store::Connection& db);

// One pass over a reading that gives both what `drop_chrome_lines` answers and the lines the
// reading adds to the counts: the SHA-256 of each distinct cleaned line of at most 60
// characters, in order. Every lookup is made before the caller counts anything, so a line
// that occurs twice in one reading is judged by the counts from before the reading.
struct ChromeReading {
    std::string clean_text;
    std::vector<std::string> short_line_hashes;
};
[[nodiscard]] ChromeReading read_chrome(std::string_view raw_text, std::string_view source,
                                        store::Connection& db);

}  // namespace kv::store
