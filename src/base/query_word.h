// The word test of the fact search: which words of a question may serve as search terms.
// Pure; safe from any thread, no lock.
//
// It stands in the foundation (it needs only base/unicode.h), so that the store's fact search
// terms (store::fact_fts_terms) and the engine's question words use the one test.
#pragma once

#include <array>
#include <string_view>

namespace kv::base {

// The 49 question stop words, lower-case, compared byte for byte with the lower-cased word.
inline constexpr std::array<std::string_view, 49> kQuestionStopWords = {
    "what", "which", "when", "where", "who",   "whom", "whose", "how",   "why",      "the",
    "and",  "for",   "with", "from",  "that",  "this", "these", "those", "did",      "does",
    "was",  "were",  "are",  "have",  "has",   "had",  "about", "any",   "anything", "much",
    "many", "you",   "your", "our",   "into",  "onto", "than",  "then",  "there",    "here",
    "some", "all",   "also", "just",  "still", "yet",  "not",   "one",   "two"};

// True when the word has at least 3 characters (scalar values, not bytes) and its lower-cased
// form (full Unicode mapping) is none of the question stop words.
[[nodiscard]] bool is_query_word(std::string_view word);

}  // namespace kv::base
