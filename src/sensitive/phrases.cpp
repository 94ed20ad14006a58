#include "sensitive/phrases.h"

#include <algorithm>

#include "base/unicode.h"
#include "sensitive/scan_text.h"
#include "sensitive/word_tables.h"

namespace kv::sensitive {
namespace {

// The character that ends just before byte `end` (UTF-8 continuation bytes are 10xxxxxx).
char32_t char_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return base::next_char(text, start);
}

}  // namespace

bool phrase_at(std::string_view lower_text, std::size_t at, std::string_view phrase) {
    if (phrase.empty() || lower_text.substr(at, phrase.size()) != phrase) return false;
    if (at > 0) {
        // An ASCII byte is a whole character, a letter or digit exactly when it is a-z, A-Z, 0-9.
        const char before = lower_text[at - 1];
        const bool joined = static_cast<unsigned char>(before) < 0x80 ? scan::is_ascii_alnum(before)
                                                                      : base::is_letter_or_digit(char_before(lower_text, at));
        if (joined) return false;
    }
    const std::size_t end = at + phrase.size();
    if (end < lower_text.size()) {
        const char after = lower_text[end];
        if (static_cast<unsigned char>(after) < 0x80) return !scan::is_ascii_alnum(after);
        std::size_t pos = end;
        if (base::is_letter_or_digit(base::next_char(lower_text, pos))) return false;
    }
    return true;
}

bool contains_phrase(std::string_view lower_text, std::string_view phrase) {
    if (phrase.empty()) return false;
    for (std::size_t at = lower_text.find(phrase); at != std::string_view::npos;
         at = lower_text.find(phrase, at + 1))
        if (phrase_at(lower_text, at, phrase)) return true;
    return false;
}

std::string lower_text(std::string_view text) {
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? scan::ascii_lower(text) : base::to_lower(text);
}

bool has_code_keyword(std::string_view lower_text) {
    return std::ranges::any_of(tables::kCodeKeywords,
                               [&](std::string_view keyword) { return contains_phrase(lower_text, keyword); });
}

bool announces_code(std::string_view lower_text) {
    // The plain substrings first: most texts have none, and then no keyword need be looked for.
    if (!scan::contains_any(lower_text, tables::kAnnouncePhrases)) return false;
    return std::ranges::any_of(tables::kCodeKeywords, [&](std::string_view keyword) {
        return !scan::in_table(keyword, tables::kWeakCodeKeywords) && contains_phrase(lower_text, keyword);
    });
}

}  // namespace kv::sensitive
