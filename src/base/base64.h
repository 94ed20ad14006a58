// Standard Base64 (RFC 4648 alphabet, "=" padding), as data addresses carry pictures.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::base {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The standard alphabet ("+" and "/"); space, tab, line feed, form feed, carriage return and
// "=" dropped wherever they stand; any other character (the URL-safe "-" and "_" included)
// makes the text undecodable. A last group of three characters gives two bytes, of two one
// byte, of one a byte holding its six bits at the top; left-over bits are not checked.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kv::base
