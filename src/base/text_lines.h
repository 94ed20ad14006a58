// The two ways in which the program cuts a text into lines. Byte-level (a line feed is one
// byte in UTF-8, and no other character contains it), stateless, safe from any thread. The
// pieces point into the text, which must outlive them.
#pragma once

#include <string_view>
#include <vector>

namespace kv::base {

// Cut at every line feed: a carriage return before it stays at the end of its line, a line
// feed at the very end is followed by one more, empty, line, and the empty text is one empty
// line. n line feeds give n + 1 lines.
[[nodiscard]] std::vector<std::string_view> cut_at_line_feeds(std::string_view text);

// Lines as a reader sees them: each ends at a line feed, which goes together with one carriage
// return directly before it; a last line without a line feed counts, a line feed at the very
// end starts no further line, and the empty text has no lines. A carriage return that is not
// directly before a line feed stays part of its line.
[[nodiscard]] std::vector<std::string_view> cut_into_lines(std::string_view text);

}  // namespace kv::base
