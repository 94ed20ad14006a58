#include "sensitive/keys.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sensitive/scan_text.h"
#include "sensitive/word_tables.h"

namespace kv::sensitive {
namespace {

constexpr std::string_view kTrimChars = "\"'(),;<>[]`{}";

bool is_key_char(char c) {
    return scan::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' ||
           c == '_';
}

bool is_aws_key_id(std::string_view word) {
    if (word.size() != 20) return false;
    if (!std::ranges::all_of(
            word, [](char c) { return scan::is_ascii_upper(c) || scan::is_ascii_digit(c); }))
        return false;
    return std::ranges::any_of(tables::kAwsKeyIdPrefixes,
                               [&](std::string_view p) { return word.starts_with(p); });
}

bool is_jwt(std::string_view word) {
    return word.starts_with(tables::kJwtStart) && std::ranges::count(word, '.') == 2 &&
           word.size() >= 30;
}

bool is_random_token(std::string_view word) {
    if (word.size() < 32 || word.find_first_of("/.") != std::string_view::npos) return false;
    const bool upper = std::ranges::any_of(word, scan::is_ascii_upper);
    const bool lower = std::ranges::any_of(word, scan::is_ascii_lower);
    return upper && lower && scan::ascii_digit_count(word) >= 2 && character_entropy(word) >= 4.2;
}

}  // namespace

double character_entropy(std::string_view text) {
    if (text.empty()) return 0.0;
    std::array<std::size_t, 256> counts{};
    for (char c : text) ++counts[static_cast<unsigned char>(c)];
    double bits = 0.0;
    const auto total = static_cast<double>(text.size());
    for (std::size_t n : counts) {
        if (n == 0) continue;
        const double p = static_cast<double>(n) / total;
        bits -= p * std::log2(p);
    }
    return bits;
}

namespace {

// The word without its surrounding punctuation when it is made of a key's characters, 16 of
// them at least, and holds no "://"; empty otherwise.
std::string_view key_candidate(std::string_view word) {
    const std::size_t first = word.find_first_not_of(kTrimChars);
    if (first == std::string_view::npos) return {};
    word = word.substr(first, word.find_last_not_of(kTrimChars) - first + 1);
    if (word.size() < 16 || word.find("://") != std::string_view::npos) return {};
    if (!std::ranges::all_of(word, is_key_char)) return {};
    return word;
}

bool is_named_key(std::string_view word) {
    if (is_aws_key_id(word) || is_jwt(word)) return true;
    const std::string lower = scan::ascii_lower(word);
    for (std::string_view prefix : tables::kProviderKeyPrefixes) {
        if (!lower.starts_with(prefix)) continue;
        const std::string_view rest = word.substr(prefix.size());
        return rest.size() >= 16 && scan::ascii_digit_count(rest) >= 2 &&
               rest.find('/') == std::string_view::npos;  // the first matching prefix decides
    }
    return false;
}

}  // namespace

bool looks_like_key(std::string_view word) {
    word = key_candidate(word);
    return !word.empty() && (is_named_key(word) || is_random_token(word));
}

bool looks_like_named_key(std::string_view word) {
    word = key_candidate(word);
    return !word.empty() && is_named_key(word);
}

}  // namespace kv::sensitive
