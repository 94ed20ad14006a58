// The words Ask searches with: the question's content words with its time words left out and,
// for money questions, a fixed list of spending words added; the keyword set that facts are
// matched with; and the names of the best hits that widen a second search.
//
// Letters and digits are Unicode's (base::is_letter_or_digit), white space is Unicode's; each
// ill-formed UTF-8 sequence counts as one character that is neither. Pure; safe from any
// thread, no lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "store/memory_card.h"

namespace kv::engine {

// Appended to the search words of a money question (it begins with a blank).
inline constexpr std::string_view kSpendingExpansion =
    " spending spent paid total cost invoice order amount";

// The word without the characters at its two ends that are neither a letter, a digit, "'", "-"
// nor "."; characters inside it stay. A view into `word`; empty when nothing is kept.
[[nodiscard]] std::string_view trim_to_word(std::string_view word);

// The search text of a question: its words (cut at white space) in order, each trimmed with
// trim_to_word and joined by single blanks, without the words whose letters and digits, lower-
// cased, are none or a time word ("today", "last", "week", "ago", ...); then kSpendingExpansion
// when the lower-cased question names money ("spend", "paid", "how much", "invoice", ...
// anywhere). When that is blank, the question itself.
[[nodiscard]] std::string retrieval_query(std::string_view question);

// retrieval_query without the spending expansion: the text before its first occurrence.
[[nodiscard]] std::string strip_spending_terms(std::string_view question);

// The distinct keywords of engine::query_keywords (words.h) as a set. The caller lower-cases
// the text first.
[[nodiscard]] std::unordered_set<std::string> query_keyword_set(std::string_view text);

// Up to three names from the people, then organisations, then projects of the first two hits,
// in that order, joined by single blanks: names of 3 characters or more that the lower-cased
// question does not already hold, each once (compared exactly). None when no name is left.
[[nodiscard]] std::optional<std::string> expansion_names(std::string_view question,
                                                         std::span<const store::MemoryCard> hits);

}  // namespace kv::engine
