#include "engine/long_strings.h"

#include "base/unicode.h"

namespace kv::engine {

std::vector<std::string> long_strings(const json::Value& answer, std::string_view key) {
    std::vector<std::string> kept;
    if (!answer.is_object()) return kept;
    auto list = answer.find(key);
    if (list == answer.end() || !list->is_array()) return kept;
    for (const auto& element : *list) {
        if (!element.is_string()) continue;
        const auto& text = element.get_ref<const std::string&>();
        if (base::char_count(text) > 3) kept.push_back(text);
    }
    return kept;
}

}  // namespace kv::engine
