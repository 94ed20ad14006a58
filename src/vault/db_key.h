// The database key and encryption at rest. memory.db is encrypted by SQLCipher (its default
// version-4 settings) under one 32-byte key, made once from the random source and kept in the
// keyring under `kDatabaseKeyEntry` as 64 lower-case hex digits. The key is always handed to
// SQLCipher as raw key bytes, never derived from a passphrase and never spliced into SQL.
//
// `database_key`, `is_plain_sqlite` and `encrypt_in_place` run inside `Store::open`, on the
// start-up thread, before the database is shared. `export_plain_copy` runs on the connection it
// is given, for the whole backup; `encrypt_copy` on a connection of its own (a restore).
//
// A plain copy made here never has a name in the file system: it is written into an unnamed
// file (store/unnamed_file.h), so that a process killed meanwhile leaves no readable copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/unnamed_file.h"
#include "vault/vault.h"

namespace kv::vault {

// The key text stored in the keyring. A keyring that cannot be read stops here ("Kovalune could
// not read its database key: ..."), and so does a stored value that is not exactly 64 hex
// digits. A new key is made and stored only when the keyring answered that there is none and
// `encrypted_database_exists` is false; with an encrypted database and no key the open is
// refused, so an encrypted database is never paired with a new key.
[[nodiscard]] Result<std::string> database_key(Vault& vault, bool encrypted_database_exists);

// The 32 bytes of a key text of 64 hex digits (either case); an error for any other text.
[[nodiscard]] Result<std::vector<uint8_t>> key_bytes(std::string_view key_text);

// True only when the file can be read and its first 16 bytes are "SQLite format 3" and a zero.
[[nodiscard]] bool is_plain_sqlite(const std::filesystem::path& path);

// Replaces the plain database at `path` with an encrypted copy of it (built beside it as
// memory.db.enc, mode 0600, without a journal, synced, then moved over it). The -wal and -shm
// companions of the plain file are deleted before the move; the caller checkpoints the plain
// database first.
[[nodiscard]] Status encrypt_in_place(const std::filesystem::path& path, std::string_view key_text);

// Writes an encrypted copy of the plain database in the unnamed file `plain` to `destination`
// (built as `beside(destination, "db.enc")`, mode 0600, without a journal, synced, then moved
// over `destination`; removed again after a failure).
[[nodiscard]] Status encrypt_copy(const store::UnnamedFile& plain, const std::filesystem::path& destination,
                                  std::string_view key_text);

// Writes an unencrypted SQLite copy of the whole database open on `db` into the unnamed file
// `destination` (empty before). The export is one statement a table: the caller that must see
// one state of the database runs it inside a read transaction or holds off every writer.
[[nodiscard]] Status export_plain_copy(store::Connection& db, const store::UnnamedFile& destination);

// memory.db → memory.db.enc, memory.db.pre-vault and the like: the extension is replaced.
[[nodiscard]] std::filesystem::path beside(const std::filesystem::path& path, std::string_view extension);

}  // namespace kv::vault
