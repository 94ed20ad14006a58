#include "store/words.h"

#include "base/query_word.h"
#include "base/unicode.h"

namespace kv::store {
namespace {

std::string prefix_term(std::string_view piece) {
    std::string term = "\"";
    term += base::to_lower(piece);
    term += "\"*";
    return term;
}

void strip_repeated_suffix(std::string_view& word, std::string_view suffix) {
    while (word.ends_with(suffix)) word.remove_suffix(suffix.size());
}

}  // namespace

std::vector<std::string> fts_terms(std::string_view text) {
    std::vector<std::string> terms;
    for (std::string_view piece : word_pieces(text)) {
        if (!piece.empty()) terms.push_back(prefix_term(piece));
    }
    return terms;
}

std::vector<std::string> fact_fts_terms(std::string_view text) {
    std::vector<std::string> terms;
    for (std::string_view piece : word_pieces(text)) {
        if (base::is_query_word(piece)) terms.push_back(prefix_term(piece));
    }
    return terms;
}

std::vector<std::string> search_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view piece : word_pieces(text)) {
        if (base::char_count(piece) >= 3) words.push_back(base::to_lower(piece));
    }
    return words;
}

std::vector<std::string> date_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view piece : word_pieces(text)) {
        if (piece.empty()) continue;
        // Each ending has one turn, in this order, so "stth" keeps its "st".
        for (std::string_view ending : {"st", "nd", "rd", "th"})
            strip_repeated_suffix(piece, ending);
        words.emplace_back(piece);
    }
    return words;
}

}  // namespace kv::store
