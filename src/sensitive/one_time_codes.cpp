#include "sensitive/one_time_codes.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/word_pieces.h"
#include "sensitive/scan_text.h"
#include "sensitive/word_tables.h"

namespace kv::sensitive {
namespace {

using scan::is_ascii_alnum;
using scan::is_ascii_digit;

// A candidate may not continue a word, a number or a decimal.
bool free_before(std::string_view line, std::size_t at) {
    if (at == 0) return true;
    const char c = line[at - 1];
    return !is_ascii_alnum(c) && c != ',' && c != '.';
}

bool is_year(std::string_view digits) {
    return digits.size() == 4 && std::ranges::all_of(digits, is_ascii_digit) &&
           (digits.starts_with("19") || digits.starts_with("20"));
}

bool is_clock_time(std::string_view text) {
    if (text.size() != 4 || !std::ranges::all_of(text, is_ascii_digit)) return false;
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
    return hours <= 23 && minutes <= 59;
}

// "A-123456" at `at`; the end of the candidate or 0.
std::size_t letter_form_end(std::string_view line, std::size_t at) {
    if (!scan::is_ascii_upper(line[at]) || at + 1 >= line.size() || line[at + 1] != '-') return 0;
    std::size_t end = at + 2;
    while (end < line.size() && is_ascii_digit(line[end])) ++end;
    const std::size_t digits = end - (at + 2);
    if (digits < 4 || digits > 8) return 0;
    if (end < line.size() && is_ascii_alnum(line[end])) return 0;
    return end;
}

// The words of a text are runs of letters and digits (base::lower_words). A code's rules look
// at a few words on either side of it only, so only those are read: the whole line's words for
// each of its candidates would make a line of many numbers cost its length squared.

// Where the character that ends at `end` begins, and whether it is one whole character as a
// reading from the front takes it (a stray byte of a broken sequence stands alone).
std::size_t char_start(std::string_view text, std::size_t end, char32_t& c) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t pos = start;
    c = base::next_char(text, pos);
    if (pos != end) {
        start = end - 1;
        pos = start;
        c = base::next_char(text, pos);
        if (pos != end) c = U'\uFFFD';
    }
    return start;
}

// Whether the last character of text[0, end) that is not white space is "#". Read from the
// back: base::trim_end reads from the front, once per candidate of a long line.
bool hash_before(std::string_view text, std::size_t end) {
    for (std::size_t at = end; at > 0;) {
        char32_t c = 0;
        const std::size_t start = char_start(text, at, c);
        if (!base::is_white_space(c)) return c == U'#';
        at = start;
    }
    return false;
}

// Up to `count` words of text[0, end), lower-cased, in text order (the nearest last).
std::vector<std::string> words_before(std::string_view text, std::size_t end, std::size_t count) {
    std::vector<std::string> words;
    std::size_t word_end = 0;
    bool in_word = false;
    for (std::size_t at = end; at > 0 && words.size() < count;) {
        char32_t c = 0;
        const std::size_t start = char_start(text, at, c);
        const bool letter = base::is_letter_or_digit(c);
        if (letter && !in_word) {
            in_word = true;
            word_end = at;
        } else if (!letter && in_word) {
            in_word = false;
            words.push_back(base::to_lower(text.substr(at, word_end - at)));
        }
        at = start;
    }
    if (in_word && words.size() < count) words.push_back(base::to_lower(text.substr(0, word_end)));
    std::ranges::reverse(words);
    return words;
}

// Up to `count` words of text[start, end of text), lower-cased, in text order.
std::vector<std::string> words_after(std::string_view text, std::size_t start, std::size_t count) {
    std::vector<std::string> words;
    std::size_t word_start = 0;
    bool in_word = false;
    std::size_t at = start;
    while (at < text.size() && words.size() < count) {
        std::size_t next = at;
        const bool letter = base::is_letter_or_digit(base::next_char(text, next));
        if (letter && !in_word) {
            in_word = true;
            word_start = at;
        } else if (!letter && in_word) {
            in_word = false;
            words.push_back(base::to_lower(text.substr(word_start, at - word_start)));
        }
        at = next;
    }
    if (in_word && words.size() < count)
        words.push_back(base::to_lower(text.substr(word_start, at - word_start)));
    return words;
}

}  // namespace

std::vector<CodeSpan> code_candidates(std::string_view line) {
    std::vector<CodeSpan> spans;
    std::size_t at = 0;
    while (at < line.size()) {
        if (!free_before(line, at)) {
            ++at;
            continue;
        }
        if (std::size_t end = letter_form_end(line, at); end != 0) {
            spans.push_back({at, end});
            at = end;
            continue;
        }
        if (!is_ascii_digit(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        std::size_t digits = 0;
        bool joined = false;
        for (;;) {
            while (end < line.size() && is_ascii_digit(line[end])) ++end, ++digits;
            const bool separator = end + 1 < line.size() &&
                                   (line[end] == ' ' || line[end] == '-') &&
                                   is_ascii_digit(line[end + 1]);
            if (!separator || joined || digits < 3) break;
            joined = true;
            ++end;
        }
        const bool letter_after = end < line.size() && scan::is_ascii_letter(line[end]);
        const bool decimal_after = end + 1 < line.size() &&
                                   (line[end] == ',' || line[end] == '.') &&
                                   is_ascii_digit(line[end + 1]);
        const bool year = !joined && is_year(line.substr(at, end - at));
        if (digits >= 4 && digits <= 8 && !letter_after && !decimal_after && !year)
            spans.push_back({at, end});
        at = end;
    }
    return spans;
}

bool is_ordinary_number(std::string_view line, CodeSpan span) {
    if (hash_before(line, span.start)) return true;
    const auto before_words = words_before(line, span.start, 4);
    const auto after_words = words_after(line, span.end, 2);
    for (const std::string& word : before_words)
        if (scan::in_table(word, tables::kOrdinaryWords)) return true;
    for (const std::string& word : after_words)
        if (scan::in_table(word, tables::kOrdinaryWords)) return true;
    return is_clock_time(line.substr(span.start, span.end - span.start)) && !before_words.empty() &&
           scan::in_table(before_words.back(), tables::kClockWords);
}

bool near_code_word(std::string_view line, CodeSpan span) {
    const auto after = words_after(line, span.end, 6);
    if (after.size() >= 2 && after[0] == "is" && after[1] == "your") {
        for (std::size_t i = 2; i < after.size() && i < 6; ++i)
            if (scan::in_table(after[i], tables::kCodeNouns)) return true;
    }
    const auto before = words_before(line, span.start, 1);
    if (before.empty() || !scan::in_table(before.back(), tables::kEntryWords)) return false;
    if (scan::ascii_digit_count(line.substr(span.start, span.end - span.start)) >= 6) return true;
    return after.size() >= 2 && after[0] == "to" && scan::in_table(after[1], tables::kActionWords);
}

bool code_line_hint(std::string_view line) {
    // One pass for the digits-only shape, stopping as soon as the line is too long for it.
    std::size_t digits = 0;
    bool digits_only = true;
    for (std::size_t pos = 0; pos < line.size() && digits_only && digits <= 8;) {
        const char32_t c = base::next_char(line, pos);
        if (base::is_white_space(c) || c == U'-') continue;
        if (c >= U'0' && c <= U'9') {
            ++digits;
        } else {
            digits_only = false;
        }
    }
    if (digits_only && digits >= 4 && digits <= 8) return true;

    // Then the list shape: 1 to 8 words, each a code once list punctuation is cut off.
    std::vector<std::string_view> words;
    for (std::string_view word : base::cut_at_chars(line, base::is_white_space)) {
        if (word.empty()) continue;
        if (words.size() == 8) return false;
        words.push_back(word);
    }
    if (words.empty()) return false;
    return std::ranges::all_of(words, [](std::string_view word) {
        // Punctuation that lists put around codes: , . ; • ·
        constexpr std::string_view kBullet = "\u2022", kMiddleDot = "\u00B7";
        for (bool cut = true; cut && !word.empty();) {
            cut = false;
            for (std::string_view mark : {std::string_view(","), std::string_view("."),
                                          std::string_view(";"), kBullet, kMiddleDot}) {
                if (word.starts_with(mark)) word.remove_prefix(mark.size()), cut = true;
                if (word.ends_with(mark)) word.remove_suffix(mark.size()), cut = true;
            }
        }
        const bool shaped =
            std::ranges::all_of(word, [](char c) { return is_ascii_alnum(c) || c == '-'; });
        return shaped && word.size() >= 4 && word.size() <= 24 && scan::ascii_digit_count(word) > 0;
    });
}

std::string replace_code_spans(std::string_view line, std::span<const CodeSpan> spans) {
    std::vector<CodeSpan> ordered(spans.begin(), spans.end());
    std::ranges::sort(ordered, {}, &CodeSpan::start);
    std::string out;
    std::size_t copied = 0;
    for (const CodeSpan& span : ordered) {
        if (span.start < copied) continue;
        out.append(line.substr(copied, span.start - copied));
        out += "[code]";
        copied = span.end;
    }
    out.append(line.substr(copied));
    return out;
}

}  // namespace kv::sensitive
