#include "store/text_compare.h"

#include <algorithm>

#include "base/unicode.h"
#include "store/words.h"

namespace kv::store {

std::string normalise_text(std::string_view text) {
    std::string joined;
    for (std::string_view word : base::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return base::to_lower(joined);
}

std::set<std::string> word_set(std::string_view text) {
    // Lower-cased before it is cut: a mapping that adds characters (İ gives i and a combining
    // dot) is counted in the word's length as the comparison sees it.
    std::vector<std::string> words = long_pieces(base::to_lower(text), 4);
    return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

bool mostly_same_counts(size_t shared, size_t first, size_t second) {
    if (first == 0 || second == 0) return false;
    return shared * 10 >= std::min(first, second) * 7;
}

bool mostly_same_words(std::string_view a, std::string_view b) {
    const std::set<std::string> first = word_set(a);
    const std::set<std::string> second = word_set(b);
    const auto shared = static_cast<size_t>(std::ranges::count_if(
        first, [&second](const std::string& word) { return second.contains(word); }));
    return mostly_same_counts(shared, first.size(), second.size());
}

}  // namespace kv::store
