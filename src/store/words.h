// The store's word helpers: how a text is cut into words for fact keys, full-text queries,
// the file and task searches and dates. Stateless and pure; safe from any thread, no lock.
//
// Every helper here cuts a text as base/word_pieces.h does (`word_pieces`), the rule that the
// engine's and the meter's word helpers share too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/word_pieces.h"

namespace kv::store {

using base::long_pieces;
using base::lower_words;  // the words of a fact key
using base::word_pieces;

// The most terms or words a query gives: the first this many distinct ones, the rest ignored.
// FTS5 builds its expression tree in time that grows with the square of the terms, inside the
// Store lock, and SQLite refuses an expression deeper than 1,000; every search's words come
// from the helpers below, so this one cap bounds them all.
inline constexpr size_t kMostQueryTerms = 64;

// One full-text prefix term per non-empty piece: the lower-cased piece in double quotes and
// an asterisk ("invoices"*). A piece holds only letters and digits, so a term can never hold
// a quote of its own and no outside text reaches the match syntax. No stop words, no minimum
// length. A repeated term is kept once, at its first place, and at most kMostQueryTerms are
// made (so for the two helpers below too). The caller joins the terms into its match
// expression.
[[nodiscard]] std::vector<std::string> fts_terms(std::string_view text);

// The prefix terms of the pieces that are query words (base::is_query_word, tested on the
// piece as written): the terms of the fact search.
[[nodiscard]] std::vector<std::string> fact_fts_terms(std::string_view text);

// The pieces of at least 3 characters, lower-cased, each once: the file and task searches.
[[nodiscard]] std::vector<std::string> search_words(std::string_view text);

// The non-empty pieces with their ordinal endings removed: "st" as often as the piece ends in
// it, then "nd", then "rd", then "th" ("21st" gives "21", "august" gives "augu", "stth" gives
// "st"). Case-sensitive: the date reader lower-cases its text first.
[[nodiscard]] std::vector<std::string> date_words(std::string_view text);

}  // namespace kv::store
