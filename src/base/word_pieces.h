// How a text is cut into words: the one rule that the store's, the engine's, the meter's and
// the redaction's word helpers share. Stateless and pure; safe from any thread, no lock.
//
// A text is cut at every character that is not a letter or a digit (base/unicode.h).
// Apostrophes and hyphens are separators too, so "don't" is "don" and "t". Results keep the
// order of the text and its repeats; a caller that wants a set builds one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::base {

// Every piece between two separators (or a separator and an end of the text), empty pieces
// included: a text with n separators has n + 1 pieces, and the empty text has one empty piece.
// The pieces point into `text`.
[[nodiscard]] std::vector<std::string_view> word_pieces(std::string_view text);
// The pieces of at least `min_chars` characters, copied, in text order.
[[nodiscard]] std::vector<std::string> long_pieces(std::string_view text, std::size_t min_chars);

// The non-empty pieces, each lower-cased.
[[nodiscard]] std::vector<std::string> lower_words(std::string_view text);

// True when the name's words (lower_words) stand in the text's words one after the other:
// "Ann" is in "Ann Lee" and "ann's notes" but not in "Joanne", "Jo" is in "Jo's team". A name
// without words is in no text.
[[nodiscard]] bool names_in_words(std::string_view text, std::string_view name);

}  // namespace kv::base
