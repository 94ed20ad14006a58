// The pieces of the one-time-code rule, each over one line and byte positions in it. The
// scanner (redact.h) puts them together; they are public so that their cases can be tested
// one by one. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sensitive {

// A candidate code: bytes [start, end) of the line.
struct CodeSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

// The numbers of a line that may be codes, in order: an upper-case letter, "-" and 4 to 8
// digits ("A-123456"), or a run of 4 to 8 digits that a single space or hyphen may join after
// its first three digits ("123 456"). Neither may follow a letter, digit, "," or "."; a run is
// no candidate when a letter, or "," / "." and a digit, follows it, or when it is a year
// (four digits beginning 19 or 20).
[[nodiscard]] std::vector<CodeSpan> code_candidates(std::string_view line);

// A candidate that is an ordinary number: written after "#", near one of the ordinary words
// (order, ticket, version ...: the last four words before it or the first two after it), or a
// four-digit clock time after a clock word ("at 1430").
[[nodiscard]] bool is_ordinary_number(std::string_view line, CodeSpan span);

// A candidate next to code wording: "123456 is your ... code", or after an entry word
// ("enter 123456"; a shorter code only with "to" and an action word after it).
[[nodiscard]] bool near_code_word(std::string_view line, CodeSpan span);

// A line shaped like a code (4 to 8 digits once white space and "-" are gone) or like a list
// of codes (1 to 8 words of 4 to 24 letters, digits and "-", each with a digit).
[[nodiscard]] bool code_line_hint(std::string_view line);

// The line with "[code]" written over the spans, taken in order of position; a span that
// starts inside an earlier one is skipped.
[[nodiscard]] std::string replace_code_spans(std::string_view line,
                                             std::span<const CodeSpan> spans);

}  // namespace kv::sensitive
