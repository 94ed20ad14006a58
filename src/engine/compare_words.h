// The engine's word helpers: the words by which commitments, tasks, extracted items and the
// keywords of a question are compared. Pure; safe from any thread, no lock.
//
// They cut texts as the store's word helpers do (store::word_pieces: at every character that
// is not a letter or a digit) and keep the order of the text and its repeats.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::engine {

// The 36 stop words of question keywords, lower-case, compared byte for byte.
inline constexpr std::array<std::string_view, 36> kKeywordStopWords = {
    "what", "which", "when", "where", "who",  "how",  "why",  "the",  "and",
    "for",  "with",  "from", "that",  "this", "did",  "does", "was",  "were",
    "are",  "have",  "has",  "about", "much", "many", "you",  "your", "our",
    "into", "than",  "then", "there", "some", "all",  "also", "just", "not"};

// Every piece, empty ones too, lower-cased: "Re: Q3 plan!" gives "re", "", "q3", "plan", "".
[[nodiscard]] std::vector<std::string> lower_pieces(std::string_view text);

// For each text in turn, its lower-cased pieces of at least 3 characters, all in one list.
// The words by which commitment candidates are ordered.
[[nodiscard]] std::vector<std::string> word_sets(std::span<const std::string> texts);

// The pieces of at least 3 characters, as written: merging newly extracted tasks with known ones.
[[nodiscard]] std::vector<std::string> task_words(std::string_view text);

// The pieces of at least 4 characters, as written: dropping extracted items that repeat.
[[nodiscard]] std::vector<std::string> item_words(std::string_view text);

// The keywords of a question (or of a fact's subject and attribute): the pieces of at least 3
// characters that are not stop words, each with every trailing "s" removed ("invoices" gives
// "invoice", "sss" gives the empty keyword). No case folding: callers lower-case the text.
[[nodiscard]] std::vector<std::string> query_keywords(std::string_view text);

}  // namespace kv::engine
