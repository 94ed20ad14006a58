#include "commands/list_limit.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace kv::commands {

Status check_list_length(std::string_view what, size_t given, size_t most) {
    if (given <= most) return ok();
    return fail(
        fmt::format("At most {} {} can be given at once; {} were given.", most, what, given));
}

Status check_text_length(std::string_view what, std::string_view text, size_t most) {
    // A text of at most `most` bytes has at most `most` characters: counted only past that.
    if (text.size() <= most) return ok();
    const size_t given = base::char_count(text);
    if (given <= most) return ok();
    return fail(fmt::format("At most {} characters can be given for {}; {} were given.", most, what,
                            given));
}

Status check_entry_lengths(std::string_view what, const std::vector<std::string>& entries,
                           size_t most) {
    for (const std::string& entry : entries) KV_TRY(check_text_length(what, entry, most));
    return ok();
}

}  // namespace kv::commands
