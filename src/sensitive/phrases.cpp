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

bool contains_phrase(std::string_view lower_text, std::string_view phrase) {
    if (phrase.empty()) return false;
    for (std::size_t at = lower_text.find(phrase); at != std::string_view::npos;
         at = lower_text.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        if (at > 0 && base::is_letter_or_digit(char_before(lower_text, at))) continue;
        if (end < lower_text.size()) {
            std::size_t pos = end;
            if (base::is_letter_or_digit(base::next_char(lower_text, pos))) continue;
        }
        return true;
    }
    return false;
}

bool has_code_keyword(std::string_view lower_text) {
    return std::ranges::any_of(tables::kCodeKeywords,
                               [&](std::string_view keyword) { return contains_phrase(lower_text, keyword); });
}

bool announces_code(std::string_view lower_text) {
    const bool strong = std::ranges::any_of(tables::kCodeKeywords, [&](std::string_view keyword) {
        return !scan::in_table(keyword, tables::kWeakCodeKeywords) && contains_phrase(lower_text, keyword);
    });
    return strong && scan::contains_any(lower_text, tables::kAnnouncePhrases);
}

}  // namespace kv::sensitive
