#include "sync/signed_code.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::sync {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;

struct PublicKey {
    std::string key_id;  // 8 bytes
    std::string key;     // 32 bytes
};

struct Signature {
    std::string key_id;
    std::string signature;  // 64 bytes over BLAKE2b-512 of the message
    std::string trusted_comment;
    std::string global;  // 64 bytes over signature || trusted comment
};

std::optional<PublicKey> read_key(std::string_view text) {
    std::optional<std::string> bytes = base::base64_decode(base::trim(text));
    if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    if (bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
    return PublicKey{bytes->substr(2, kKeyIdBytes), bytes->substr(2 + kKeyIdBytes)};
}

// The four lines of a signature file; a carriage return before a line feed is dropped.
std::optional<Signature> read_signature(std::string_view file) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= file.size() && lines.size() < 5) {
        size_t end = file.find('\n', start);
        std::string_view line = file.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4) return std::nullopt;
    if (!lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    std::optional<std::string> signature = base::base64_decode(lines[1]);
    std::optional<std::string> global = base::base64_decode(lines[3]);
    if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
    // Prehashed only: the legacy kind signs the message itself.
    if (signature->compare(0, 2, "ED") != 0) return std::nullopt;
    return Signature{signature->substr(2, kKeyIdBytes), signature->substr(2 + kKeyIdBytes),
                     std::string(lines[2].substr(kTrusted.size())), std::move(*global)};
}

static_assert(kDigestBytes == crypto_generichash_BYTES_MAX);

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

bool verifies(const Signature& sig, const PublicKey& key,
              std::span<const unsigned char, kDigestBytes> digest) {
    if (sig.key_id != key.key_id) return false;
    if (crypto_sign_verify_detached(bytes_of(sig.signature), digest.data(), digest.size(),
                                    bytes_of(key.key)) != 0)
        return false;
    const std::string covered = sig.signature + sig.trusted_comment;
    return crypto_sign_verify_detached(bytes_of(sig.global), bytes_of(covered), covered.size(),
                                       bytes_of(key.key)) == 0;
}

}  // namespace

bool verify_signed_code(std::string_view signed_bytes, std::string_view signature,
                        std::span<const std::string> public_keys) {
    if (sodium_init() < 0) return false;
    std::array<unsigned char, kDigestBytes> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes_of(signed_bytes), signed_bytes.size(),
                       nullptr, 0);
    return verify_signed_digest(digest, signature, public_keys);
}

bool verify_signed_digest(std::span<const unsigned char, kDigestBytes> digest,
                          std::string_view signature, std::span<const std::string> public_keys) {
    if (sodium_init() < 0) return false;
    const std::string_view part = base::trim(signature);
    std::string file(part);
    if (std::optional<std::string> decoded = base::base64_decode(part);
        decoded && base::is_valid_utf8(*decoded) &&
        decoded->find("trusted comment") != std::string::npos)
        file = std::move(*decoded);
    std::optional<Signature> sig = read_signature(file);
    if (!sig) return false;
    for (const std::string& text : public_keys) {
        std::optional<PublicKey> key = read_key(text);
        if (key && verifies(*sig, *key, digest)) return true;
    }
    return false;
}

}  // namespace kv::sync
