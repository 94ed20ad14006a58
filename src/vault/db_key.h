// The database key and encryption at rest. memory.db is encrypted by SQLCipher (its default
// version-4 settings) under one 32-byte key, made once from the random source and kept in the
// keyring under `kDatabaseKeyEntry` as 64 lower-case hex digits. The key is always handed to
// SQLCipher as raw key bytes, never derived from a passphrase and never spliced into SQL.
//
// `database_key` and `is_plain_sqlite` run inside `Store::open`, on the start-up thread, before
// the database is shared. Encrypting a plain database is the store's (store/encrypt.h); the
// plain copy a backup seals is the backup's (backup/plain_copy.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/vault.h"

namespace kv::vault {

// The key text stored in the keyring. A keyring that cannot be read stops here ("Kovalune could
// not read its database key: ..."), and so does a stored value that is not exactly 64 hex
// digits. A new key is made and stored only when the keyring answered that there is none and
// `encrypted_database_exists` is false; with an encrypted database and no key the open is
// refused, so an encrypted database is never paired with a new key. A new key that the keyring
// does not take (its prompt cancelled) is refused with a sentence of what to do, the keyring's
// own words going to the log.
[[nodiscard]] Result<std::string> database_key(Vault& vault, bool encrypted_database_exists);

// The 32 bytes of a key text of 64 hex digits (either case); an error for any other text.
[[nodiscard]] Result<std::vector<uint8_t>> key_bytes(std::string_view key_text);

// True only when the file can be read and its first 16 bytes are "SQLite format 3" and a zero.
[[nodiscard]] bool is_plain_sqlite(const std::filesystem::path& path);

// memory.db → memory.db.enc, memory.db.pre-vault and the like: the extension is replaced.
[[nodiscard]] std::filesystem::path beside(const std::filesystem::path& path,
                                           std::string_view extension);

}  // namespace kv::vault
