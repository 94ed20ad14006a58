#include "vault/db_key.h"

#include <sodium.h>

#include <array>
#include <fstream>

#include "base/clock.h"
#include "base/log.h"

namespace kv::vault {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::vault";
constexpr std::string_view kUnreadableKey =
    "Kovalune could not read its database key: {}. Nothing was changed. Open Kovalune again.";
// The keyring answered, locked: what the user must do is unlock it, not just try again.
constexpr std::string_view kLockedKeyring =
    "Kovalune could not read its database key. The keyring is locked: unlock it (your login "
    "password), then open Kovalune again. Nothing was changed.";
// The keyring did not take a new key: its prompt to choose a password for a new keyring (or to
// unlock one) was cancelled or could not be shown. The Secret Service's own words ("Object does
// not exist at path /org/freedesktop/secrets/collection/login") say nothing a user can act on,
// so they go to the log alone.
constexpr std::string_view kNewKeyNotKept =
    "Kovalune could not keep its new database key in the keyring: the keyring did not take it "
    "(its prompt was closed or could not be shown). Open Kovalune again and, when the keyring "
    "asks, choose or type its password. Nothing was changed.";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::filesystem::path beside(const std::filesystem::path& path, std::string_view extension) {
    std::filesystem::path out = path;
    out.replace_extension(std::string(".") + std::string(extension));
    return out;
}

Result<std::vector<uint8_t>> key_bytes(std::string_view key_text) {
    if (key_text.size() != 64) return fail("the stored key is not 64 hexadecimal digits");
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < 32; ++i) {
        int high = hex_value(key_text[2 * i]);
        int low = hex_value(key_text[2 * i + 1]);
        if (high < 0 || low < 0) return fail("the stored key is not 64 hexadecimal digits");
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

Result<std::string> database_key(Vault& vault, bool encrypted_database_exists) {
    auto stored = read(vault, kDatabaseKeyEntry);
    if (!stored && stored.error().find(platform::kKeyringLocked) != std::string::npos)
        return fail(std::string(kLockedKeyring));
    if (!stored) return fail(fmt::format(kUnreadableKey, stored.error()));
    if (*stored) {
        // Anything but a key of the program's own form is refused: keying with it would make
        // SQLCipher derive a key from a passphrase and, on a new file, encrypt under that.
        if (auto bytes = key_bytes(**stored); !bytes)
            return fail(fmt::format(kUnreadableKey, bytes.error()));
        return std::move(**stored);
    }
    if (encrypted_database_exists)
        return fail(
            "Kovalune's database is on this PC but its key is not in the keyring. Nothing was "
            "changed. "
            "Move memory.db aside to start afresh.");
    std::string key;
    base::push_hex(random_bytes(32), key);
    if (Status kept = set(vault, kDatabaseKeyEntry, key); !kept) {
        sodium_memzero(key.data(), key.size());
        KV_WARN(kLog, "vault: {}", kept.error());
        return fail(std::string(kNewKeyNotKept));
    }
    KV_INFO(kLog, "vault: created a new database key in the keyring");
    return key;
}

bool is_plain_sqlite(const std::filesystem::path& path) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::array<char, 16> head{};
    file.read(head.data(), head.size());
    if (file.gcount() != 16) return false;
    return std::equal(head.begin(), head.end(), kHeader);
}

}  // namespace kv::vault
