#include "store/normal_forms.h"

#include "base/unicode.h"
#include "store/words.h"

namespace kv::store {
namespace {

constexpr std::string_view kNameMarks = "\"',.:;";

void append_joined_words(std::string_view text, std::string& out) {
    bool first = true;
    for (const std::string& word : lower_words(text)) {
        if (!first) out += ' ';
        out += word;
        first = false;
    }
}

}  // namespace

std::string_view trim_name_punctuation(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kNameMarks);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(kNameMarks);
    return text.substr(start, end - start + 1);
}

std::string normalize_name(std::string_view name) {
    std::string joined;
    for (std::string_view piece : base::split_white_space(name)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    // Lower-casing the joined text, not piece by piece: a final sigma depends on what follows.
    return std::string(trim_name_punctuation(base::to_lower(joined)));
}

std::string fact_key(std::string_view subject, std::string_view attribute) {
    std::string key;
    append_joined_words(subject, key);
    key += '|';
    append_joined_words(attribute, key);
    return key;
}

}  // namespace kv::store
