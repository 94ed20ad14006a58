#include "store/hash.h"

#include <sodium.h>

#include "base/clock.h"

namespace kv::store {

std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out;
    base::push_hex(std::span<const uint8_t>(digest, sizeof digest), out);
    return out;
}

}  // namespace kv::store
