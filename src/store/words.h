// The store's word helpers: how a text is cut into words for fact keys, full-text queries,
// the file and task searches and dates. Stateless and pure; safe from any thread, no lock.
//
// Every helper here, and the word helpers of the engine and the meter, cut a text the same
// way (`word_pieces`): at every character that is not a letter or a digit (base/unicode.h).
// Apostrophes and hyphens are separators too, so "don't" is "don" and "t". Results keep the
// order of the text and its repeats; a caller that wants a set builds one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::store {

// Every piece between two separators (or a separator and an end of the text), empty pieces
// included: a text with n separators has n + 1 pieces, and the empty text has one empty piece.
// The pieces point into `text`.
[[nodiscard]] std::vector<std::string_view> word_pieces(std::string_view text);
// The pieces of at least `min_chars` characters, copied, in text order.
[[nodiscard]] std::vector<std::string> long_pieces(std::string_view text, std::size_t min_chars);

// The non-empty pieces, each lower-cased. The words of a fact key.
[[nodiscard]] std::vector<std::string> lower_words(std::string_view text);

// One full-text prefix term per non-empty piece: the lower-cased piece in double quotes and
// an asterisk ("invoices"*). A piece holds only letters and digits, so a term can never hold
// a quote of its own and no outside text reaches the match syntax. No stop words, no minimum
// length. The caller joins the terms into its match expression.
[[nodiscard]] std::vector<std::string> fts_terms(std::string_view text);

// The prefix terms of the pieces that are query words (base::is_query_word, tested on the
// piece as written): the terms of the fact search.
[[nodiscard]] std::vector<std::string> fact_fts_terms(std::string_view text);

// The pieces of at least 3 characters, lower-cased: the file and task searches.
[[nodiscard]] std::vector<std::string> search_words(std::string_view text);

// The non-empty pieces with their ordinal endings removed: "st" as often as the piece ends in
// it, then "nd", then "rd", then "th" ("21st" gives "21", "august" gives "augu", "stth" gives
// "st"). Case-sensitive: the date reader lower-cases its text first.
[[nodiscard]] std::vector<std::string> date_words(std::string_view text);

}  // namespace kv::store
