// Character-level text helpers of the model runtime. Every count, cut and budget of the
// runtime is in characters (Unicode scalar values) of UTF-8 text, never in bytes, and no cut
// ever splits a character. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::runtime {

// Characters of `text` (bytes that do not continue a multi-byte sequence).
[[nodiscard]] size_t char_count(std::string_view text);

// The first `n` characters of `text` (all of it when it is shorter).
[[nodiscard]] std::string_view first_chars(std::string_view text, size_t n);

// The last `n` characters of `text` (all of it when it is shorter).
[[nodiscard]] std::string_view last_chars(std::string_view text, size_t n);

// `text` without Unicode white space at either end (or only at the start / the end).
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// True when `text` contains something other than Unicode white space.
[[nodiscard]] inline bool has_content(std::string_view text) { return !trim(text).empty(); }

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The marker that stands for the cut-out middle of a shortened prompt (17 characters).
inline constexpr std::string_view kShortenedMarker = "\n[\u2026 shortened \u2026]\n";

// A text of at most `budget` characters comes back unchanged. A longer one becomes its first
// floor(budget * 6 / 10) characters, the marker, and its last (budget - head - 40)
// characters: 23 characters under the budget. Budgets below 98 would make the tail negative;
// the tail is then empty.
[[nodiscard]] std::string truncate_prompt(std::string_view text, size_t budget);

}  // namespace kv::runtime
