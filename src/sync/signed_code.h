// Minisign signatures, as organisations sign their capture policies (and, later, updates):
// the signature file of the published minisign format (an untrusted-comment line, the
// signature line, a trusted-comment line, the global signature line) checked against
// public keys in minisign's base64 form, over libsodium's Ed25519 and BLAKE2b.
//
// Only the prehashed kind ("ED": the signature covers BLAKE2b-512 of the bytes) is accepted;
// the legacy kind ("Ed", over the bytes themselves) is refused. A key verifies only when its
// key id is the signature's, the signature holds over the bytes, and the global signature
// holds over the signature and the trusted comment, so an edited comment fails too.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kv::sync {

// True when one of the keys (each trimmed; an unreadable key is skipped) verifies the
// signature part over `signed_bytes`. The signature part is the signature file itself or
// base64 of it (taken as the file when it decodes to UTF-8 text holding "trusted comment").
[[nodiscard]] bool verify_signed_code(std::string_view signed_bytes, std::string_view signature,
                                      std::span<const std::string> public_keys);

// The BLAKE2b-512 digest that a prehashed signature covers (libsodium's generichash, 64 bytes).
inline constexpr size_t kDigestBytes = 64;

// The same check over a digest computed by the caller, for signed files read in pieces.
[[nodiscard]] bool verify_signed_digest(std::span<const unsigned char, kDigestBytes> digest,
                                        std::string_view signature,
                                        std::span<const std::string> public_keys);

}  // namespace kv::sync
