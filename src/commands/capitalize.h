// Display names made from words, such as the local part of an e-mail address. Pure; safe from
// any thread, no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::commands {

// The words of the text cut at runs of white space, each with its first character replaced by
// its full upper-case mapping and the rest exactly as written ("mcKay" gives "McKay", a word
// that begins with ß begins with "SS"). The caller joins them with single spaces.
[[nodiscard]] std::vector<std::string> capitalize_words(std::string_view text);

}  // namespace kv::commands
