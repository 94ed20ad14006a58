// Standard Base64 (RFC 4648 alphabet, "=" padding), as data addresses carry pictures.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::base {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace kv::base
