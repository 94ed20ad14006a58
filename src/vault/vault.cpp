#include "vault/vault.h"

#include <sodium.h>

#include <cstdlib>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"

namespace kv::vault {
namespace {

constexpr std::string_view kTarget = "kovalune_desktop_lib::vault";

}  // namespace

std::string connector_entry(std::string_view connector_id) {
    return fmt::format("com.kovalune.desktop.connector.{}", connector_id);
}

std::string byok_entry(std::string_view provider) { return fmt::format("com.kovalune.desktop.byok-{}", provider); }

Result<std::optional<std::string>> read(Vault& vault, std::string_view name) {
    auto stored = vault.read(name);
    if (!stored) return fail(fmt::format("the keyring did not answer (status {})", stored.error()));
    if (!*stored) return std::optional<std::string>();
    if (base::utf8_lossy(**stored) != **stored) return fail("the keyring item is not text");
    std::string_view value = base::trim(**stored);
    if (value.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(value));
}

std::optional<std::string> get(Vault& vault, std::string_view name) {
    auto value = read(vault, name);
    if (!value) return std::nullopt;
    return *value;
}

Status set(Vault& vault, std::string_view name, std::string_view value) {
    Status written = vault.write(name, value);
    if (!written) return fail(fmt::format("could not store the key in the keyring (status {})", written.error()));
    return ok();
}

Status remove(Vault& vault, std::string_view name) {
    auto removed = vault.remove(name);
    if (removed) return ok();
    KV_WARN(kTarget, "keyring: could not delete {} (status {})", name, removed.error());
    return fail(fmt::format("keyring: could not delete {} (status {})", name, removed.error()));
}

std::vector<uint8_t> random_bytes(size_t count) {
    // sodium_init is idempotent and thread-safe; it opens the system's random source once.
    if (sodium_init() < 0) {
        KV_ERROR(kTarget, "vault: the random source failed");
        std::abort();
    }
    std::vector<uint8_t> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace kv::vault
