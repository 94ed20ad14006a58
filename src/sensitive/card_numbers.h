// The card-number rule, shared by the secret scanner (line by line) and the storage cleaning
// (over a whole text). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::sensitive {

// Every run of 13 to 19 ASCII digits, in which single spaces or hyphens may stand between
// digits, that passes the Luhn check is replaced, from its first to its last digit, by
// "[redacted card]". `found` is set when anything was replaced and left alone otherwise.
[[nodiscard]] std::string replace_card_numbers(std::string_view text, bool& found);

// The Luhn check over a text of ASCII digits.
[[nodiscard]] bool passes_luhn(std::string_view digits);

}  // namespace kv::sensitive
