#include "base/word_pieces.h"

#include <algorithm>

#include "base/unicode.h"

namespace kv::base {

std::vector<std::string_view> word_pieces(std::string_view text) {
    return cut_at_chars(text, [](char32_t c) { return !is_letter_or_digit(c); });
}

std::vector<std::string> lower_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view piece : word_pieces(text)) {
        if (!piece.empty()) words.push_back(to_lower(piece));
    }
    return words;
}

bool names_in_words(std::string_view text, std::string_view name) {
    const std::vector<std::string> name_words = lower_words(name);
    if (name_words.empty()) return false;
    const std::vector<std::string> text_words = lower_words(text);
    return !std::ranges::search(text_words, name_words).empty();
}

std::vector<std::string> long_pieces(std::string_view text, std::size_t min_chars) {
    std::vector<std::string> pieces;
    for (std::string_view piece : word_pieces(text)) {
        if (char_count(piece) >= min_chars) pieces.emplace_back(piece);
    }
    return pieces;
}

}  // namespace kv::base
