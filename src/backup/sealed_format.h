// The backup file: a plain copy of the whole database sealed with a passphrase that only the
// user knows, so that the file may sit in a synchronised or shared folder.
//
//   offset 0   5 bytes   "KVLT1"
//   offset 5   16 bytes  salt, new for every file
//   offset 21  24 bytes  nonce, new for every file
//   offset 45  n + 16    the n plain bytes sealed with XChaCha20-Poly1305 (IETF, no associated
//                        data), then its 16-byte tag
//
// The file is 61 + n bytes long; there is no other header, length or trailer. The key is
// Argon2id (version 0x13, 19,456 KiB, 2 passes, parallelism 1, 32 bytes) of the passphrase's
// UTF-8 bytes exactly as typed, without trimming or normalisation, with the file's salt.
//
// This header holds the key and the one-shot forms over bytes in memory; sealed_file.h seals
// and opens files of any size in pieces, byte for byte the same. Plain functions without
// shared state, any thread. Keys and plain buffers they make are wiped before they go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::backup {

inline constexpr std::string_view kMagic = "KVLT1";
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kKeyBytes = 32;
// The magic, the salt and the nonce: what tells a backup file before the sealed bytes.
inline constexpr size_t kHeaderBytes = 45;

inline constexpr std::string_view kNotABackup = "not a Kovalune backup file";
inline constexpr std::string_view kWrongPassphrase = "wrong passphrase, or the file is damaged";
inline constexpr std::string_view kEncryptionFailed = "encryption failed";

// Argon2id's costs.
inline constexpr unsigned long long kKeyPasses = 2;
inline constexpr size_t kKeyMemoryBytes = 19'456u * 1024u;

using Salt = std::array<uint8_t, kSaltBytes>;
using Nonce = std::array<uint8_t, kNonceBytes>;

// 32 key bytes, overwritten with zeros when the key goes. Move-only.
class Key {
  public:
    Key() = default;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    [[nodiscard]] uint8_t* data() { return bytes_.data(); }
    [[nodiscard]] const uint8_t* data() const { return bytes_.data(); }
    [[nodiscard]] std::span<const uint8_t, kKeyBytes> bytes() const { return bytes_; }

  private:
    std::array<uint8_t, kKeyBytes> bytes_{};
};

// The salt and nonce of one new file, from the system's random source.
struct SealParams {
    Salt salt{};
    Nonce nonce{};
    [[nodiscard]] static SealParams fresh();
};

// The file's first 45 bytes.
struct Header {
    Salt salt{};
    Nonce nonce{};
};

// The key for this passphrase and salt; the error is the derivation's own ("key derivation
// failed: ..."), which it gives only when it cannot get its memory.
[[nodiscard]] Result<Key> derive_key(std::string_view passphrase,
                                     std::span<const uint8_t, kSaltBytes> salt);

// The first bytes of a file read as its header; `kNotABackup` unless there are at least 45
// and the first five are "KVLT1".
[[nodiscard]] Result<Header> read_header(std::span<const uint8_t> head);
// "KVLT1", the salt and the nonce.
[[nodiscard]] std::array<uint8_t, kHeaderBytes> header_bytes(const SealParams& params);

// The whole backup file for these plain bytes, with a new salt and nonce.
[[nodiscard]] Result<std::vector<uint8_t>> encrypt(std::span<const uint8_t> plain,
                                                   std::string_view passphrase);
// The same with the salt and nonce given.
[[nodiscard]] Result<std::vector<uint8_t>> encrypt(std::span<const uint8_t> plain,
                                                   std::string_view passphrase,
                                                   const SealParams& params);
// The plain bytes of a backup file, or `kNotABackup` (shorter than 45 bytes, another magic),
// `kWrongPassphrase` (the tag does not match: a wrong passphrase or any changed byte) or the
// derivation's error.
[[nodiscard]] Result<std::vector<uint8_t>> decrypt(std::span<const uint8_t> file,
                                                   std::string_view passphrase);

// A passphrase held while it is used and wiped when it goes. It takes the text over from
// `source`, which is wiped too (a short text leaves its bytes in the buffer it moves from).
class SecretText {
  public:
    explicit SecretText(std::string& source);
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();
    [[nodiscard]] std::string_view view() const { return text_; }

  private:
    std::string text_;
};

// Overwrites the bytes with zeros in a way the compiler keeps; a text's whole buffer is
// overwritten and the text left empty.
void wipe(std::span<uint8_t> bytes);
void wipe(std::string& text);

}  // namespace kv::backup
