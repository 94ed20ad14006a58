#include "engine/text_compare.h"

#include "lib/unicode.h"

namespace kv::engine {

std::string normalise_text(std::string_view text) {
    std::string joined;
    for (std::string_view word : lib::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return lib::to_lower(joined);
}

std::unordered_set<std::string> word_set(std::string_view text) {
    const std::string lower = lib::to_lower(text);
    std::unordered_set<std::string> words;
    for (std::string_view piece : lib::cut_at_chars(lower, [](char32_t c) { return !lib::is_letter_or_digit(c); })) {
        if (lib::char_count(piece) >= 4) words.emplace(piece);
    }
    return words;
}

bool mostly_same_words(std::string_view a, std::string_view b) {
    const auto words_a = word_set(a);
    const auto words_b = word_set(b);
    if (words_a.empty() || words_b.empty()) return false;
    const auto& smaller = words_a.size() <= words_b.size() ? words_a : words_b;
    const auto& larger = words_a.size() <= words_b.size() ? words_b : words_a;
    size_t shared = 0;
    for (const std::string& word : smaller) shared += larger.contains(word) ? 1 : 0;
    return shared * 10 >= smaller.size() * 7;
}

}  // namespace kv::engine
