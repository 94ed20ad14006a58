// Unicode over UTF-8 text: characters (Unicode scalar values), their classes and full case
// mapping, all from ICU so that every module agrees on them. Stateless; safe from any thread.
//
// Case mapping is the root (locale-free) mapping: no Turkish dotless i, no Lithuanian dots,
// whatever the machine's locale says. Stored keys depend on that (fact keys, name forms).
//
// Ill-formed UTF-8 never stops these functions: each ill-formed sequence counts as one
// character U+FFFD, which is neither a letter nor white space, and case mapping copies it
// through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The character that starts at byte `pos`; `pos` moves past it. `pos` must be before the end.
[[nodiscard]] char32_t next_char(std::string_view text, std::size_t& pos);

// Number of characters (scalar values), not bytes.
[[nodiscard]] std::size_t char_count(std::string_view text);

// The first `n` characters (all of the text when it is shorter). Never splits a character.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t n);

// The last `n` characters (all of the text when it is shorter). Never splits a character.
[[nodiscard]] std::string_view last_chars(std::string_view text, std::size_t n);

// Unicode Alphabetic, or general category Nd, Nl or No: ASCII letters and digits and their
// counterparts in every script (an accented letter, an ideograph, an Arabic-Indic digit, ²).
[[nodiscard]] bool is_letter_or_digit(char32_t c);

// The Unicode White_Space property (tab, line feed, ..., U+00A0, U+2028, U+3000).
[[nodiscard]] bool is_white_space(char32_t c);

// Unicode default full case mapping of the whole text: one character may become several
// (ß upper-cases to "SS", İ lower-cases to "i" + U+0307), and a capital sigma that ends a
// word lower-cases to the final sigma ς.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

// The text with A-Z lower-cased and every other byte as it is: for names and words that are
// compared in ASCII only (file extensions, program names, keywords).
[[nodiscard]] std::string ascii_lower(std::string_view text);
// True when the texts are equal once A-Z are lower-cased.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

// Unicode simple case folding of one character: the one character under which caseless
// comparison files it (É and é give é; Σ, σ and ς give σ; the Kelvin sign gives k). One
// character always gives one, so a place in a folded text is the same place in the text.
// Characters whose only folding takes several (ß to "ss", İ to "i̇") stay as they are.
[[nodiscard]] char32_t fold_case(char32_t c);

// True when the text is made only of white space (the empty text included).
[[nodiscard]] bool is_blank(std::string_view text);

// The text without its leading white space.
[[nodiscard]] std::string_view trim_start(std::string_view text);

// The text without its trailing white space, and without white space at either end.
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

// Every piece of the text between two characters for which `is_separator` holds (or between
// one of them and an end of the text), empty pieces included: n separators give n + 1 pieces,
// the empty text one empty piece. Separators belong to no piece; pieces point into `text`.
[[nodiscard]] std::vector<std::string_view> cut_at_chars(std::string_view text,
                                                         bool (*is_separator)(char32_t));

// The words of the text cut at runs of white space; white space at either end gives no empty
// word, so a text of white space only gives none.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kv::base
