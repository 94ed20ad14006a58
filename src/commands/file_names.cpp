#include "commands/file_names.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.h"

namespace kv::commands {
namespace {

constexpr size_t kNoteNameChars = 80;

// The name with every character that `keep` refuses replaced by `instead`.
template <class Keep>
std::string mapped(std::string_view name, Keep keep, char instead) {
    std::string out;
    out.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        const size_t start = pos;
        char32_t c = base::next_char(name, pos);
        // An ill-formed byte reads as U+FFFD, no letter: it is replaced, never copied.
        if (keep(c))
            out.append(name.substr(start, pos - start));
        else
            out += instead;
    }
    return out;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
    return mapped(
        name, [](char32_t c) { return c == U' ' || base::is_letter_or_digit(c); }, '-');
}

std::string markdown_file_name(std::string_view name) {
    return mapped(
        name,
        [](char32_t c) {
            return c == U' ' || c == U'-' || c == U'_' || base::is_letter_or_digit(c);
        },
        ' ');
}

std::string picture_file_name(std::string_view name) {
    return std::string(base::trim(safe_file_name(name))) + ".png";
}

std::string recording_file_name(std::string_view name) {
    return std::string(base::trim(safe_file_name(name))) + ".mov";
}

std::string note_file_name(std::string_view name) {
    const std::string mapped_name = markdown_file_name(name);
    std::string joined = fmt::format("{}", fmt::join(base::split_white_space(mapped_name), " "));
    std::string cut(base::first_chars(joined, kNoteNameChars));
    if (cut.empty()) cut = "Kovalune";
    return cut + ".md";
}

}  // namespace kv::commands
