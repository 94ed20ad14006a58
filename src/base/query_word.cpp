#include "base/query_word.h"

#include <algorithm>
#include <string>

#include "base/unicode.h"

namespace kv::base {

bool is_query_word(std::string_view word) {
    if (base::char_count(word) < 3) return false;
    const std::string lower = base::to_lower(word);
    return std::ranges::find(kQuestionStopWords, lower) == kQuestionStopWords.end();
}

}  // namespace kv::base
