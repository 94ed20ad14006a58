#include "backup/sealed_format.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vault/vault.h"

namespace kv::backup {
namespace {

// sodium_init is idempotent and thread-safe; it picks the fastest implementations once.
void ready_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

}  // namespace

Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        sodium_memzero(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

Key::~Key() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

SealParams SealParams::fresh() {
    SealParams params;
    std::vector<uint8_t> salt = vault::random_bytes(kSaltBytes);
    std::vector<uint8_t> nonce = vault::random_bytes(kNonceBytes);
    std::copy(salt.begin(), salt.end(), params.salt.begin());
    std::copy(nonce.begin(), nonce.end(), params.nonce.begin());
    return params;
}

void wipe(std::span<uint8_t> bytes) {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
    // The whole buffer: a short text moved away leaves its bytes behind in the inline buffer.
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

SecretText::SecretText(std::string& source) : text_(std::move(source)) {
    wipe(source);
}

SecretText::~SecretText() {
    wipe(text_);
}

Result<Key> derive_key(std::string_view passphrase, std::span<const uint8_t, kSaltBytes> salt) {
    ready_sodium();
    Key key;
    if (crypto_pwhash(key.data(), kKeyBytes, passphrase.data(), passphrase.size(), salt.data(),
                      kKeyPasses, kKeyMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail(fmt::format("key derivation failed: {}", std::strerror(errno)));
    return key;
}

Result<Header> read_header(std::span<const uint8_t> head) {
    if (head.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), head.begin()))
        return fail(std::string(kNotABackup));
    Header header;
    std::copy_n(head.begin() + kMagic.size(), kSaltBytes, header.salt.begin());
    std::copy_n(head.begin() + kMagic.size() + kSaltBytes, kNonceBytes, header.nonce.begin());
    return header;
}

std::array<uint8_t, kHeaderBytes> header_bytes(const SealParams& params) {
    std::array<uint8_t, kHeaderBytes> out{};
    auto at = std::copy(kMagic.begin(), kMagic.end(), out.begin());
    at = std::copy(params.salt.begin(), params.salt.end(), at);
    std::copy(params.nonce.begin(), params.nonce.end(), at);
    return out;
}

Result<std::vector<uint8_t>> encrypt(std::span<const uint8_t> plain, std::string_view passphrase) {
    return encrypt(plain, passphrase, SealParams::fresh());
}

Result<std::vector<uint8_t>> encrypt(std::span<const uint8_t> plain, std::string_view passphrase,
                                     const SealParams& params) {
    Key key = KV_TRY(derive_key(passphrase, params.salt));
    if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
        return fail(std::string(kEncryptionFailed));
    std::vector<uint8_t> file(kHeaderBytes + plain.size() + kTagBytes);
    const auto header = header_bytes(params);
    std::copy(header.begin(), header.end(), file.begin());
    unsigned long long sealed = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + kHeaderBytes, &sealed,
                                                   plain.data(), plain.size(), nullptr, 0, nullptr,
                                                   params.nonce.data(), key.data()) != 0)
        return fail(std::string(kEncryptionFailed));
    return file;
}

Result<std::vector<uint8_t>> decrypt(std::span<const uint8_t> file, std::string_view passphrase) {
    const Header header = KV_TRY(read_header(file));
    Key key = KV_TRY(derive_key(passphrase, header.salt));
    const std::span<const uint8_t> sealed = file.subspan(kHeaderBytes);
    if (sealed.size() < kTagBytes) return fail(std::string(kWrongPassphrase));
    std::vector<uint8_t> plain(sealed.size() - kTagBytes);
    unsigned long long opened = 0;
    // libsodium checks the tag before it writes a plain byte.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &opened, nullptr, sealed.data(),
                                                   sealed.size(), nullptr, 0, header.nonce.data(),
                                                   key.data()) != 0)
        return fail(std::string(kWrongPassphrase));
    return plain;
}

}  // namespace kv::backup
