#include "bridge/error_bound.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "base/log.h"

namespace kv::bridge {
namespace {

// The payload's texts longer than the bound, depth first; a payload nested past `depth` levels
// is not looked into further (the reader refuses such payloads anyway).
void long_texts(const json::Value& value, std::vector<std::string_view>& out, int depth) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() > base::log::kValueChars) out.push_back(text);
        return;
    }
    if (depth == 0 || !value.is_structured()) return;
    for (const auto& member : value) long_texts(member, out, depth - 1);
}

std::string cut(std::string_view text) {
    return fmt::format("{}", base::log::bounded(text));
}

}  // namespace

std::string bound_error(std::string error, const json::Value& payload) {
    if (error.size() <= base::log::kValueChars) return error;
    std::vector<std::string_view> texts;
    long_texts(payload, texts, 8);
    for (std::string_view text : texts) {
        const std::string short_form = cut(text);
        for (size_t at = error.find(text); at != std::string::npos;
             at = error.find(text, at + short_form.size()))
            error.replace(at, text.size(), short_form);
    }
    if (error.size() > kLongestError) error = cut(error);
    return error;
}

}  // namespace kv::bridge
