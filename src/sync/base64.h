// Base64 as organisation sync reads it in seat codes and policy codes: the standard alphabet
// ("+" and "/"); space, tab, line feed, form feed, carriage return and "=" dropped wherever
// they stand; any other character (the URL-safe "-" and "_" included) makes the text
// undecodable (the encoder is base::base64_encode). A last group of three characters gives two bytes, of two one byte, of one a
// byte holding its six bits at the top; left-over bits are not checked. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::sync {

[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kv::sync
