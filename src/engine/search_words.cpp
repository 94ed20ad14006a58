#include "engine/search_words.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/unicode.h"
#include "engine/compare_words.h"

namespace kv::engine {
namespace {

constexpr std::array<std::string_view, 15> kTimeWords = {
    "today", "tonight", "morning", "afternoon", "evening", "night",    "yesterday", "tomorrow",
    "this",  "last",    "week",    "month",     "year",    "recently", "ago"};

constexpr std::array<std::string_view, 11> kMoneyParts = {"spend", "spent",    "pay",    "paid",
                                                          "cost",  "how much", "total",  "price",
                                                          "bill",  "invoice",  "charged"};

bool kept_at_edge(char32_t c) {
    return base::is_letter_or_digit(c) || c == U'\'' || c == U'-' || c == U'.';
}

// The word's letters and digits, lower-cased.
std::string word_key(std::string_view word) {
    std::string letters;
    for (size_t pos = 0; pos < word.size();) {
        const size_t start = pos;
        if (base::is_letter_or_digit(base::next_char(word, pos)))
            letters.append(word.substr(start, pos - start));
    }
    return base::to_lower(letters);
}

}  // namespace

std::string_view trim_to_word(std::string_view word) {
    size_t begin = 0;
    size_t end = word.size();
    // From the front: up to the first character that stays.
    while (begin < end) {
        size_t next = begin;
        if (kept_at_edge(base::next_char(word, next))) break;
        begin = next;
    }
    // From the back: each character found by walking from `begin`, the last kept one ends it.
    size_t last_kept_end = begin;
    for (size_t pos = begin; pos < end;) {
        if (kept_at_edge(base::next_char(word, pos))) last_kept_end = pos;
    }
    return word.substr(begin, last_kept_end - begin);
}

std::string retrieval_query(std::string_view question) {
    std::string joined;
    for (std::string_view word : base::split_white_space(question)) {
        const std::string key = word_key(word);
        if (key.empty() || std::ranges::find(kTimeWords, key) != kTimeWords.end()) continue;
        if (!joined.empty()) joined += ' ';
        joined += trim_to_word(word);
    }
    const std::string lower = base::to_lower(question);
    if (std::ranges::any_of(kMoneyParts, [&](std::string_view part) {
            return lower.find(part) != std::string::npos;
        }))
        joined += kSpendingExpansion;
    if (base::is_blank(joined)) return std::string(question);
    return joined;
}

std::string strip_spending_terms(std::string_view question) {
    std::string words = retrieval_query(question);
    if (const size_t at = words.find(kSpendingExpansion); at != std::string::npos) words.resize(at);
    return words;
}

std::unordered_set<std::string> query_keyword_set(std::string_view text) {
    std::vector<std::string> keywords = query_keywords(text);
    return {std::make_move_iterator(keywords.begin()), std::make_move_iterator(keywords.end())};
}

std::optional<std::string> expansion_names(std::string_view question,
                                           std::span<const store::MemoryCard> hits) {
    constexpr size_t kMostNames = 3;
    const std::string lower = base::to_lower(question);
    std::vector<std::string_view> taken;
    for (const store::MemoryCard& hit : hits.first(std::min<size_t>(hits.size(), 2))) {
        for (const std::vector<std::string>* names :
             {&hit.people, &hit.organizations, &hit.projects}) {
            for (const std::string& name : *names) {
                if (taken.size() == kMostNames) break;
                if (base::char_count(name) < 3) continue;
                if (std::ranges::find(taken, name) != taken.end()) continue;
                if (lower.find(base::to_lower(name)) != std::string::npos) continue;
                taken.push_back(name);
            }
        }
    }
    if (taken.empty()) return std::nullopt;
    std::string joined;
    for (std::string_view name : taken) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    return joined;
}

}  // namespace kv::engine
