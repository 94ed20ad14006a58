#include "commands/capitalize.h"

#include "base/unicode.h"

namespace kv::commands {

std::vector<std::string> capitalize_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : base::split_white_space(text)) {
        const std::string_view first = base::first_chars(word, 1);
        // The first character alone, so no neighbour gives the mapping a context.
        std::string capitalized = base::to_upper(first);
        capitalized += word.substr(first.size());
        words.push_back(std::move(capitalized));
    }
    return words;
}

}  // namespace kv::commands
