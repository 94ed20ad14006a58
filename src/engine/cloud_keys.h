// The user's own keys for the two cloud providers, "openai" and "anthropic" (lower case,
// compared exactly), one keyring entry each ("com.kovalune.desktop.byok-{provider}", through
// the vault). A key never goes into the Settings, the database or the log.
//
// Keys are kept in one process-wide cache behind its own lock (base::lock), filled one provider
// at a time and held only for the list operations, never across a keyring call. The cache
// remembers a key that was found and a keyring that answered "no such entry"; a keyring that
// could not be read is asked again next time, so a locked keyring at start-up does not hide
// the key until the next restart. Any thread: command tasks, the engine loop, the Ask thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vault/vault.h"

namespace kv::engine {

// (provider, key); no key: the keyring holds none for the provider.
using CloudKeyCache = std::vector<std::pair<std::string, std::optional<std::string>>>;

// True for "openai" and "anthropic".
[[nodiscard]] bool is_cloud_provider(std::string_view provider);

// Stores the key trimmed of white space at both ends, or deletes the entry when nothing is
// left (deleting a missing entry succeeds). Errors: "Unknown provider"; the vault's "could not
// store the key in the keyring (status {})", or its sentence for a delete the keyring refused;
// the cache is left alone on an error.
[[nodiscard]] Status set_cloud_key(vault::Vault& vault, std::string_view provider,
                                   std::string_view key);

// The stored key, none for an unknown provider, a missing or blank entry, or a keyring that
// did not answer.
[[nodiscard]] std::optional<std::string> has_cloud_key(vault::Vault& vault,
                                                       std::string_view provider);

// Removes every pair of the provider; the others keep their order.
void remove_named_entry(CloudKeyCache& cache, std::string_view provider);

// Empties the cache, so that the next question goes to the keyring.
void forget_cloud_keys();

}  // namespace kv::engine
