// Shortening of prompt texts, shared by every model destination. Budgets count characters
// (Unicode scalar values), never bytes, and no cut ever splits a character. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::runtime {

// The marker that stands for the cut-out middle of a shortened prompt (17 characters).
inline constexpr std::string_view kShortenedMarker = "\n[\u2026 shortened \u2026]\n";

// A text of at most `budget` characters comes back unchanged. A longer one becomes its first
// floor(budget * 6 / 10) characters, the marker, and its last (budget - head - 40)
// characters: 23 characters under the budget. (Below a budget of 98 the tail is empty.)
[[nodiscard]] std::string truncate_prompt(std::string_view text, size_t budget);

}  // namespace kv::runtime
