// Restoring a backup in place of the current database, in three steps that the restore
// command runs in order:
//
// 1. `restore_from_file` opens the backup into a plain database file (mode 0600), written
//    only for a backup that opened and holds a database.
// 2. `encrypt_restored` encrypts that file in place with this computer's database key, so
//    that the restored database never waits in plain text for the next start.
// 3. `put_in_place` takes the Store lock, brings the open database's log into the file
//    (a TRUNCATE checkpoint) and closes its connection, so that the saved
//    "db.before-restore-{ms}" holds every commit; then it moves memory.db aside and the
//    restored file in. Until the program starts again every Store call fails ("database is
//    closed"); when a rename fails, memory.db is put back and opened again.
//
// Steps 1 and 2 take no lock and touch nothing but their own file; step 3 holds the Store
// lock while it works. Any thread (a command task).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "store/store.h"
#include "vault/vault.h"

namespace kv::backup {

inline constexpr std::string_view kRestoredFileName = "db.restored";
inline constexpr std::string_view kNotADatabase = "the backup does not contain a database";

// "db.before-restore-{now_ms}" beside the database.
[[nodiscard]] std::filesystem::path before_restore_path(const std::filesystem::path& db_path,
                                                        int64_t now_ms);

// Opens the backup at `backup` with the passphrase into `output`. Errors: the system's text,
// the format's ("not a Kovalune backup file", "wrong passphrase, or the file is damaged"),
// `kNotADatabase` when the opened bytes do not start with the SQLite header; `output` is not
// written then.
[[nodiscard]] Status restore_from_file(const std::filesystem::path& backup,
                                       std::string_view passphrase,
                                       const std::filesystem::path& output);

// Encrypts the plain database at `restored` with the database key from the keyring.
[[nodiscard]] Status encrypt_restored(const std::filesystem::path& restored, vault::Vault& vault);

// Swaps `restored` in as the database `db_path` under the Store lock and answers where the
// previous database now is. Errors: the database's (the checkpoint) or the system's text (a
// rename); the Store is open on the previous database again after an error.
[[nodiscard]] Result<std::filesystem::path> put_in_place(base::Guarded<store::Store>& store,
                                                         const std::filesystem::path& db_path,
                                                         const std::filesystem::path& restored,
                                                         vault::Vault& vault, int64_t now_ms);

}  // namespace kv::backup
