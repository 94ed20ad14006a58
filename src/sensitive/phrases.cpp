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
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return base::next_char(text, start);
}

}  // namespace

bool phrase_at(std::string_view lower_text, std::size_t at, std::string_view phrase) {
    if (phrase.empty() || lower_text.substr(at, phrase.size()) != phrase) return false;
    if (at > 0) {
        // An ASCII byte is a whole character, a letter or digit exactly when it is a-z, A-Z, 0-9.
        const char before = lower_text[at - 1];
        const bool joined = static_cast<unsigned char>(before) < 0x80
                                ? scan::is_ascii_alnum(before)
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

std::string lower_text(std::string_view text) {
    const bool ascii =
        std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? scan::ascii_lower(text) : base::to_lower(text);
}

PhraseSet::PhraseSet(std::span<const std::string_view> phrases) {
    for (std::size_t place = 0; place < phrases.size(); ++place)
        if (!phrases[place].empty())
            by_first_byte_[static_cast<unsigned char>(phrases[place].front())].push_back(
                {place, phrases[place]});
}

std::optional<std::size_t> PhraseSet::first_found(std::string_view lower_text) const {
    // Every place of the text is tried: a later place may hold a phrase earlier in the list.
    std::optional<std::size_t> first;
    for (std::size_t at = 0; at < lower_text.size() && first != std::size_t{0}; ++at) {
        const std::vector<Entry>& entries =
            by_first_byte_[static_cast<unsigned char>(lower_text[at])];
        if (entries.empty()) continue;
        // Just after a letter or digit no whole phrase begins.
        if (at > 0 && scan::is_ascii_alnum(lower_text[at - 1])) continue;
        for (const Entry& entry : entries)
            if ((!first || entry.place < *first) && phrase_at(lower_text, at, entry.phrase))
                first = entry.place;
    }
    return first;
}

bool has_code_keyword(std::string_view lower_text) {
    static const PhraseSet keywords(tables::kCodeKeywords);
    return keywords.first_found(lower_text).has_value();
}

bool announces_code(std::string_view lower_text) {
    // The plain substrings first: most texts have none, and then no keyword need be looked for.
    if (!scan::contains_any(lower_text, tables::kAnnouncePhrases)) return false;
    static const std::vector<std::string_view> strong_list = [] {
        std::vector<std::string_view> list;
        for (std::string_view keyword : tables::kCodeKeywords)
            if (!scan::in_table(keyword, tables::kWeakCodeKeywords)) list.push_back(keyword);
        return list;
    }();
    static const PhraseSet strong(strong_list);
    return strong.first_found(lower_text).has_value();
}

}  // namespace kv::sensitive
