#include "engine/query_word.h"

#include <algorithm>
#include <string>

#include "lib/unicode.h"

namespace kv::engine {

bool is_query_word(std::string_view word) {
    if (lib::char_count(word) < 3) return false;
    const std::string lower = lib::to_lower(word);
    return std::ranges::find(QUESTION_STOP_WORDS, lower) == QUESTION_STOP_WORDS.end();
}

}  // namespace kv::engine
