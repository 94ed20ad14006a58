#include "backup/seal_stream.h"

#include <algorithm>
#include <cassert>

namespace kv::backup {

AeadStream::AeadStream(const Key& key, const Nonce& nonce) {
    static const bool sodium_ready = sodium_init() >= 0;  // once; picks the fastest code
    (void)sodium_ready;
    crypto_core_hchacha20(subkey_.data(), nonce.data(), key.data(), nullptr);
    std::copy(nonce.begin() + crypto_core_hchacha20_INPUTBYTES, nonce.end(), nonce_.begin() + 4);
    std::array<uint8_t, 64> block0{};
    crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce_.data(), subkey_.data());
    crypto_onetimeauth_poly1305_init(&mac_, block0.data());
    sodium_memzero(block0.data(), block0.size());
}

AeadStream::~AeadStream() {
    sodium_memzero(subkey_.data(), subkey_.size());
    sodium_memzero(&mac_, sizeof mac_);
}

void AeadStream::crypt(std::span<const uint8_t> in, std::span<uint8_t> out) const {
    crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), nonce_.data(), counter_,
                                       subkey_.data());
}

void AeadStream::advance(size_t bytes) {
    // Every piece but the last is a whole number of blocks, so the next one starts on one.
    assert(length_ % 64 == 0);
    length_ += bytes;
    counter_ += static_cast<uint32_t>((bytes + 63) / 64);
}

void AeadStream::encrypt(std::span<uint8_t> piece) {
    crypt(piece, piece);
    crypto_onetimeauth_poly1305_update(&mac_, piece.data(), piece.size());
    advance(piece.size());
}

void AeadStream::decrypt(std::span<uint8_t> piece) {
    crypto_onetimeauth_poly1305_update(&mac_, piece.data(), piece.size());
    crypt(piece, piece);
    advance(piece.size());
}

void AeadStream::authenticate(std::span<const uint8_t> ciphertext) {
    crypto_onetimeauth_poly1305_update(&mac_, ciphertext.data(), ciphertext.size());
    advance(ciphertext.size());
}

Tag AeadStream::finish() {
    static constexpr std::array<uint8_t, 16> kZeros{};
    crypto_onetimeauth_poly1305_update(&mac_, kZeros.data(), (0x10 - length_) & 0xf);
    std::array<uint8_t, 16>
        lengths{};  // the associated data's (none), then the message's, little-endian
    for (size_t i = 0; i < 8; ++i) lengths[8 + i] = static_cast<uint8_t>(length_ >> (8 * i));
    crypto_onetimeauth_poly1305_update(&mac_, lengths.data(), lengths.size());
    Tag tag{};
    crypto_onetimeauth_poly1305_final(&mac_, tag.data());
    return tag;
}

bool same_tag(std::span<const uint8_t, kTagBytes> a, std::span<const uint8_t, kTagBytes> b) {
    return crypto_verify_16(a.data(), b.data()) == 0;
}

}  // namespace kv::backup
