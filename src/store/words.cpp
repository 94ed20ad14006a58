#include "store/words.h"

#include <unordered_set>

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

// Collects a query's words: each once, in the order of the text, and no more than
// kMostQueryTerms (the later ones are dropped).
class DistinctWords {
  public:
    bool full() const { return words_.size() >= kMostQueryTerms; }
    void add(std::string word) {
        if (full() || !seen_.insert(word).second) return;
        words_.push_back(std::move(word));
    }
    std::vector<std::string> take() { return std::move(words_); }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> words_;
};

void strip_repeated_suffix(std::string_view& word, std::string_view suffix) {
    while (word.ends_with(suffix)) word.remove_suffix(suffix.size());
}

}  // namespace

std::vector<std::string> fts_terms(std::string_view text) {
    DistinctWords terms;
    for (std::string_view piece : word_pieces(text)) {
        if (terms.full()) break;
        if (!piece.empty()) terms.add(prefix_term(piece));
    }
    return terms.take();
}

std::vector<std::string> fact_fts_terms(std::string_view text) {
    DistinctWords terms;
    for (std::string_view piece : word_pieces(text)) {
        if (terms.full()) break;
        if (base::is_query_word(piece)) terms.add(prefix_term(piece));
    }
    return terms.take();
}

std::vector<std::string> search_words(std::string_view text) {
    DistinctWords words;
    for (std::string_view piece : word_pieces(text)) {
        if (words.full()) break;
        if (base::char_count(piece) >= 3) words.add(base::to_lower(piece));
    }
    return words.take();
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
