// XChaCha20-Poly1305 (the IETF construction, no associated data) over one message given in
// pieces, so that a file of any size is sealed or opened through a small buffer. The result
// is byte for byte what libsodium's crypto_aead_xchacha20poly1305_ietf_encrypt gives for the
// whole message: the subkey is HChaCha20 of the key and the nonce's first 16 bytes; ChaCha20
// (IETF, the nonce's last 8 bytes after four zero bytes) keys Poly1305 with its block 0 and
// encrypts from block 1; Poly1305 runs over the ciphertext, its padding to 16 bytes and the
// two lengths.
//
// One stream serves one message in one direction. Every piece but the last must be a whole
// number of 64-byte blocks. The subkey and the Poly1305 state are wiped when the stream goes.
// Not shared between threads.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>

#include "backup/sealed_format.h"

namespace kv::backup {

using Tag = std::array<uint8_t, kTagBytes>;

// The size of the pieces that streams work through (a whole number of blocks).
inline constexpr size_t kPieceBytes = 1u << 20;
// The longest message: the block counter is 32 bits wide and starts at 1.
inline constexpr uint64_t kLongestMessage = 64ull * 0xFFFF'FFFFull;

class AeadStream {
  public:
    AeadStream(const Key& key, const Nonce& nonce);
    AeadStream(const AeadStream&) = delete;
    AeadStream& operator=(const AeadStream&) = delete;
    ~AeadStream();

    // Sealing: the piece is encrypted in place and authenticated.
    void encrypt(std::span<uint8_t> piece);
    // Opening: the piece (ciphertext) is authenticated, then decrypted in place.
    void decrypt(std::span<uint8_t> piece);
    // Opening's first pass: the ciphertext is only authenticated.
    void authenticate(std::span<const uint8_t> ciphertext);

    // The tag over everything authenticated so far; the stream is done after it.
    [[nodiscard]] Tag finish();

  private:
    void crypt(std::span<const uint8_t> in, std::span<uint8_t> out) const;
    void advance(size_t bytes);

    std::array<uint8_t, crypto_stream_chacha20_ietf_KEYBYTES> subkey_{};
    std::array<uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce_{};
    crypto_onetimeauth_poly1305_state mac_{};
    uint64_t length_ = 0;   // bytes authenticated so far
    uint32_t counter_ = 1;  // the ChaCha20 block of the next piece
};

// True when the two tags are equal (compared in constant time).
[[nodiscard]] bool same_tag(std::span<const uint8_t, kTagBytes> a,
                            std::span<const uint8_t, kTagBytes> b);

}  // namespace kv::backup
