// When two texts are the same for the program's purposes: the normal form in which extracted
// items are compared with each other and with the captured text, and the test of whether two
// texts share most of their longer words (tasks, decisions, memories, signals).
// Pure; safe from any thread, no lock.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kv::store {

// The words of the text (cut at runs of Unicode white space) joined by single spaces, then
// lower-cased with the full Unicode mapping: "  Ship\tthe\n\nQ3  plan " gives "ship the q3 plan".
[[nodiscard]] std::string normalise_text(std::string_view text);

// The distinct words of at least 4 characters of the lower-cased text, cut at every character
// that is not a letter or a digit ("Follow-up" gives only "follow": "up" is too short).
[[nodiscard]] std::set<std::string> word_set(std::string_view text);

// True when both word sets are non-empty and at least 70 % of the smaller one is shared
// (shared × 10 ≥ smaller × 7, in whole numbers). Symmetric.
[[nodiscard]] bool mostly_same_words(std::string_view a, std::string_view b);
// The rule of mostly_same_words on word sets of these sizes that share `shared` words.
[[nodiscard]] bool mostly_same_counts(size_t shared, size_t first, size_t second);

}  // namespace kv::store
