// Small character and word tests shared by the scanner's rules. Pure; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace kv::sensitive::scan {

[[nodiscard]] constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
[[nodiscard]] constexpr bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
[[nodiscard]] constexpr bool is_ascii_letter(char c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}
[[nodiscard]] constexpr bool is_ascii_alnum(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c);
}

// A-Z folded to a-z, every other byte kept: positions stay those of the text.
using base::ascii_iequal;
using base::ascii_lower;

[[nodiscard]] std::size_t ascii_digit_count(std::string_view text);

// The texts joined with "\n".
[[nodiscard]] std::string join_lines(std::span<const std::string> texts);

// True when `word` equals one entry of `table` exactly.
template <std::size_t N>
[[nodiscard]] bool in_table(std::string_view word, const std::array<std::string_view, N>& table) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// True when one entry of `table` occurs in `text` as a plain substring.
template <std::size_t N>
[[nodiscard]] bool contains_any(std::string_view text,
                                const std::array<std::string_view, N>& table) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view entry) {
        return text.find(entry) != std::string_view::npos;
    });
}

}  // namespace kv::sensitive::scan
