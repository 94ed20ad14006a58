// The credential vault: the program's secrets, one keyring entry per secret, named
// "com.kovalune.desktop." and what it holds. Values are UTF-8 text, read back with Unicode
// white space trimmed at both ends; an empty value counts as no entry. Also the system's
// random source.
//
// The vault keeps no state and takes no lock; it is called from start-up, from command bodies
// on the asynchronous run time and from the memory engine's thread, each call complete in
// itself. The keyring it goes through is handed in (`platform::system_keyring()` in the
// program, a `platform::MemoryKeyring` in tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/keyring.h"

namespace kv::vault {

using Vault = platform::Keyring;

// Entry names of the program.
inline constexpr std::string_view kDatabaseKeyEntry = "com.kovalune.desktop.vault";
inline constexpr std::string_view kBackupEntry = "com.kovalune.desktop.backup";
inline constexpr std::string_view kNotionEntry = "com.kovalune.desktop.notion";
inline constexpr std::string_view kNotionWorkspaceEntry = "com.kovalune.desktop.notion.workspace";
inline constexpr std::string_view kOrgEntry = "com.kovalune.desktop.org";
inline constexpr std::string_view kOrgSinceEntry = "com.kovalune.desktop.org.since";
// "com.kovalune.desktop.connector.{id}"
[[nodiscard]] std::string connector_entry(std::string_view connector_id);
// "com.kovalune.desktop.byok-{provider}", provider "openai" or "anthropic"
[[nodiscard]] std::string byok_entry(std::string_view provider);

// The value, nothing when the entry is missing, empty or white space only, or an error:
// "the keyring did not answer (status {cause})" when the keyring is locked, missing or does
// not answer; "the keyring item is not text" when the stored bytes are not UTF-8.
[[nodiscard]] Result<std::optional<std::string>> read(Vault& vault, std::string_view name);

// `read` without the trimming, for a secret whose every character counts (the backup
// passphrase: " secret 1 " is not "secret 1"). Only an empty value counts as no entry; the
// errors are `read`'s.
[[nodiscard]] Result<std::optional<std::string>> read_untrimmed(Vault& vault,
                                                                std::string_view name);

// `read` with an error turned into nothing.
[[nodiscard]] std::optional<std::string> get(Vault& vault, std::string_view name);

// Creates the entry or replaces its value; the error is
// "could not store the key in the keyring (status {cause})", for every entry.
[[nodiscard]] Status set(Vault& vault, std::string_view name, std::string_view value);

// Deletes the entry. A missing entry is no error; any other failure is logged
// ("keyring: could not delete {name} (status {cause})") and returned.
[[nodiscard]] Status remove(Vault& vault, std::string_view name);

// `count` bytes from the system's random source. A failing source ends the process: no caller
// may go on without the bytes.
[[nodiscard]] std::vector<uint8_t> random_bytes(size_t count);

}  // namespace kv::vault
