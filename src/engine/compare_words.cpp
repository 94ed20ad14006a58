#include "engine/compare_words.h"

#include <algorithm>

#include "base/unicode.h"
#include "store/words.h"

namespace kv::engine {

std::vector<std::string> lower_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (std::string_view piece : store::word_pieces(text)) pieces.push_back(base::to_lower(piece));
    return pieces;
}

std::vector<std::string> word_sets(std::span<const std::string> texts) {
    std::vector<std::string> words;
    for (const std::string& text : texts) {
        for (std::string& piece : lower_pieces(text)) {
            if (base::char_count(piece) >= 3) words.push_back(std::move(piece));
        }
    }
    return words;
}

std::vector<std::string> task_words(std::string_view text) {
    return store::long_pieces(text, 3);
}

std::vector<std::string> item_words(std::string_view text) {
    return store::long_pieces(text, 4);
}

std::vector<std::string> query_keywords(std::string_view text) {
    std::vector<std::string> keywords;
    for (std::string_view piece : store::word_pieces(text)) {
        if (base::char_count(piece) < 3) continue;
        if (std::ranges::find(kKeywordStopWords, piece) != kKeywordStopWords.end()) continue;
        // After the stop-word test, so "this" is dropped while "thiss" becomes "thi".
        while (piece.ends_with('s')) piece.remove_suffix(1);
        keywords.emplace_back(piece);
    }
    return keywords;
}

}  // namespace kv::engine
