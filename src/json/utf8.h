// UTF-8 decoding for the JSON reader and writer. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::json {

// Decodes the well-formed UTF-8 sequence that starts at `text[at]` into `code_point` and
// answers its length in bytes (1 to 4); 0 when the bytes there are not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
[[nodiscard]] size_t decode_utf8(std::string_view text, size_t at, char32_t& code_point);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kv::json
