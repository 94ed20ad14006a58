// Small Unicode helpers on UTF-8 texts, shared by the vault and the group key. Stateless; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::store {

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property: spaces, tabs, line ends, NBSP,
// ideographic space ...) at either end. Ill-formed bytes count as no white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of `text` in no particular language (one character may
// become several; a final sigma becomes ς). Ill-formed bytes become U+FFFD.
[[nodiscard]] std::string lower_full(std::string_view text);

}  // namespace kv::store
