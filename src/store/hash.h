// The program's content hash: SHA-256 as 64 lower-case hex digits. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::store {

// Hashes the bytes of `data` (for texts, their UTF-8 bytes) in one call.
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace kv::store
