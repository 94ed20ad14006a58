// Bytes read as UTF-8 text, every ill-formed sequence (each maximal ill-formed subpart, as
// the Unicode standard recommends) replaced by U+FFFD. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::base {

[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace kv::base
