#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace kv::base {
namespace {

// The root locale: "" and not nullptr, which would mean the process's default locale.
constexpr const char* kRootLocale = "";

enum class Case { Lower, Upper };

std::string map_case(std::string_view text, Case to) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
    if (to == Case::Lower) {
        icu::CaseMap::utf8ToLower(kRootLocale, 0, source, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToUpper(kRootLocale, 0, source, sink, nullptr, status);
    }
    // ICU fails only on lengths it cannot index; the text itself is then the best answer.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

char32_t next_char(std::string_view text, std::size_t& pos) {
    // ICU's cursor is an int32_t; texts of 2 GiB and more are read in windows of that size.
    const std::size_t base = pos;
    const std::size_t window = std::min<std::size_t>(text.size() - base, INT32_MAX);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + base);
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(window), c);
    pos = base + static_cast<std::size_t>(i);
    return c < 0 ? kReplacementChar : static_cast<char32_t>(c);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) (void)next_char(text, pos);
    return count;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) (void)next_char(text, pos);
    return text.substr(0, pos);
}

bool is_letter_or_digit(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(u)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string to_lower(std::string_view text) {
    return map_case(text, Case::Lower);
}

std::string to_upper(std::string_view text) {
    return map_case(text, Case::Upper);
}

char32_t fold_case(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string_view last_chars(std::string_view text, std::size_t n) {
    std::size_t count = char_count(text);
    if (count <= n) return text;
    std::size_t pos = 0;
    for (std::size_t skipped = 0; skipped < count - n; ++skipped) (void)next_char(text, pos);
    return text.substr(pos);
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

std::string_view trim_end(std::string_view text) {
    std::size_t pos = 0, end = 0;
    while (pos < text.size()) {
        if (!is_white_space(next_char(text, pos))) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(next_char(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::vector<std::string_view> cut_at_chars(std::string_view text, bool (*is_separator)(char32_t)) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        if (is_separator(next_char(text, pos))) {
            pieces.push_back(text.substr(start, here - start));
            start = pos;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words = cut_at_chars(text, is_white_space);
    std::erase_if(words, [](std::string_view word) { return word.empty(); });
    return words;
}

}  // namespace kv::base
