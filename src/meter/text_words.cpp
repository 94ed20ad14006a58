#include "meter/text_words.h"

#include "base/unicode.h"
#include "store/words.h"

namespace kv::meter {

std::vector<std::string> text_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view piece : store::word_pieces(text)) {
        if (piece.size() >= 2) words.push_back(base::to_lower(piece));
    }
    return words;
}

}  // namespace kv::meter
