// When two texts are the same for the program's purposes: the normal form in which extracted
// items are compared, and the test that two texts share most of their longer words (tasks,
// decisions, memories and signals). Pure; safe from any thread, no lock.
//
// This file depends on nothing of the engine (only lib/unicode.h), so that the memory save of
// the store can use the same test without reaching up into the engine. Keep it that way.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kv::engine {

// The text's white-space-separated words joined by single spaces, lower-cased.
[[nodiscard]] std::string normalise_text(std::string_view text);

// The distinct words of at least 4 characters of the lower-cased text, a word being a run of
// letters and digits.
[[nodiscard]] std::unordered_set<std::string> word_set(std::string_view text);

// True when both word sets are non-empty and at least 70 % of the smaller one is shared
// (shared × 10 ≥ smaller × 7).
[[nodiscard]] bool mostly_same_words(std::string_view a, std::string_view b);

}  // namespace kv::engine
