#include "vault/vault.h"

#include <sodium.h>

#include <cstdlib>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::vault {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::vault";

}  // namespace

std::string connector_entry(std::string_view connector_id) {
    return fmt::format("com.kovalune.desktop.connector.{}", connector_id);
}

std::string byok_entry(std::string_view provider) {
    return fmt::format("com.kovalune.desktop.byok-{}", provider);
}

Result<std::optional<std::string>> read_untrimmed(Vault& vault, std::string_view name) {
    auto stored = vault.read(name);
    if (!stored) return fail(fmt::format("the keyring did not answer (status {})", stored.error()));
    if (!*stored || (*stored)->empty()) return std::optional<std::string>();
    if (!base::is_valid_utf8(**stored)) {
        sodium_memzero((*stored)->data(), (*stored)->size());
        return fail("the keyring item is not text");
    }
    return std::move(*stored);
}

Result<std::optional<std::string>> read(Vault& vault, std::string_view name) {
    auto stored = KV_TRY(read_untrimmed(vault, name));
    if (!stored) return std::optional<std::string>();
    std::string_view value = base::trim(*stored);
    std::optional<std::string> trimmed;
    if (!value.empty()) trimmed.emplace(value);
    sodium_memzero(stored->data(), stored->size());
    return trimmed;
}

std::optional<std::string> get(Vault& vault, std::string_view name) {
    auto value = read(vault, name);
    if (!value) return std::nullopt;
    return *value;
}

Status set(Vault& vault, std::string_view name, std::string_view value) {
    Status written = vault.write(name, value);
    if (!written)
        return fail(
            fmt::format("could not store the key in the keyring (status {})", written.error()));
    return ok();
}

Status remove(Vault& vault, std::string_view name) {
    auto removed = vault.remove(name);
    if (removed) return ok();
    KV_WARN(kLog, "keyring: could not delete {} (status {})", name, removed.error());
    return fail(fmt::format("keyring: could not delete {} (status {})", name, removed.error()));
}

std::vector<uint8_t> random_bytes(size_t count) {
    // sodium_init is idempotent and thread-safe; it opens the system's random source once.
    if (sodium_init() < 0) {
        KV_ERROR(kLog, "vault: the random source failed");
        std::abort();
    }
    std::vector<uint8_t> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace kv::vault
