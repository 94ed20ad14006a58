// Restoring a backup in place of the current database, in three steps that the restore
// command runs in order:
//
// 1. `restore_from_file` opens the backup into an unnamed plain file in the data folder
//    (store/unnamed_file.h), written only for a backup that opened and holds a database.
// 2. `encrypt_restored` writes an encrypted copy of it with this computer's database key as
//    "db.restored" (built as "db.db.enc", then renamed), so that the restored database never
//    has a name in plain text: a restore killed at any moment leaves at most an encrypted
//    file, which start-up removes (app/backup_leftovers.h).
// 3. `put_in_place` takes the Store lock, brings the open database's log into the file
//    (a TRUNCATE checkpoint) and closes its connection, so that the saved
//    "db.before-restore-{ms}" holds every commit; then it moves memory.db aside and the
//    restored file in. The read and search connections of the replaced file are closed with
//    it, and the owed removals the restored file brought along (rows written before the
//    backup was made, store/owed_cleanup.h) are settled without being acted on: they name
//    files of another time. Until the program starts again every Store call fails ("database
//    is closed"); when a rename fails, memory.db is put back and opened again.
//
// Steps 1 and 2 take no lock and touch nothing but their own files; step 3 holds the Store
// lock while it works. Any thread (a command task).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "store/store.h"
#include "store/unnamed_file.h"
#include "vault/vault.h"

namespace kv::backup {

inline constexpr std::string_view kRestoredFileName = "db.restored";
inline constexpr std::string_view kNotADatabase = "the backup does not contain a database";

// "db.before-restore-{now_ms}" beside the database.
[[nodiscard]] std::filesystem::path before_restore_path(const std::filesystem::path& db_path,
                                                        int64_t now_ms);

// A forget leaves the time it ran in the data folder ("forget-mark", milliseconds since 1970,
// nothing of what was forgotten), so that a restore of a backup made before it can say that
// what was forgotten since is back. Best effort: a mark that cannot be written is logged.
void note_forget(const std::filesystem::path& data_dir, int64_t now_ms);
// The time of the last forget noted, none when there is no readable mark.
[[nodiscard]] std::optional<int64_t> last_forget(const std::filesystem::path& data_dir);
// The sentence the log carries when a restored backup predates the last forget.
inline constexpr std::string_view kRestoreBringsBackForgotten =
    "the backup was made before a forget: what was forgotten since it was made is back";
// What the status says after such a restore, until the next forget or a week on.
inline constexpr std::string_view kRestoredBeforeAForget =
    "The restored backup was made before a forget: what was forgotten since it was made is "
    "back. Forget it again to remove it.";
// A restore of a backup older than the last forget leaves its time in the data folder
// ("restored-before-forget", milliseconds since 1970), read by the status after the restart;
// the next forget removes it. None when there is no such restore of the last week.
[[nodiscard]] std::optional<int64_t> restored_before_forget(const std::filesystem::path& data_dir,
                                                            int64_t now_ms);

// How long a replaced database is kept after its restore: long enough to go back on a restore
// that brought the wrong day, not so long that a second whole memory lies about for good.
inline constexpr int64_t kPreRestoreKeepMs = 7LL * 24 * 60 * 60 * 1000;

// A replaced database in the data folder and the time of the restore that replaced it (the
// milliseconds of its name).
struct PreRestoreCopy {
    std::filesystem::path path;
    int64_t restored_at_ms = 0;
};
// The plain files named "db.before-restore-{ms}" in `data_dir`, oldest restore first; a name
// whose tail is not a number is not ours and is not listed.
[[nodiscard]] std::vector<PreRestoreCopy> pre_restore_copies(const std::filesystem::path& data_dir);
// Removes the replaced database and the log files that an opening of it may have left beside
// it; answers whether the database file itself went.
bool remove_pre_restore_copy(const std::filesystem::path& copy);

// Opens the backup at `backup` with the passphrase into `output`. Errors: the system's text,
// the format's ("not a Kovalune backup file", "wrong passphrase, or the file is damaged"),
// `kNotADatabase` when the opened bytes do not start with the SQLite header; `output` is not
// written then.
[[nodiscard]] Status restore_from_file(const std::filesystem::path& backup,
                                       std::string_view passphrase,
                                       const std::filesystem::path& output);
// The same into the empty unnamed file `output`, which holds no byte after an error.
[[nodiscard]] Status restore_from_file(const std::filesystem::path& backup,
                                       std::string_view passphrase, store::UnnamedFile& output);

// Encrypts the plain database at `restored` in place with the database key from the keyring.
[[nodiscard]] Status encrypt_restored(const std::filesystem::path& restored, vault::Vault& vault);
// Writes the plain database of the unnamed file `plain`, encrypted with the database key from
// the keyring, to `restored` (mode 0600).
[[nodiscard]] Status encrypt_restored(const store::UnnamedFile& plain,
                                      const std::filesystem::path& restored, vault::Vault& vault);

// Swaps `restored` in as the database `db_path` under the Store lock and answers where the
// previous database now is. Errors: the database's (the checkpoint) or the system's text (a
// rename); the Store is open on the previous database again after an error.
[[nodiscard]] Result<std::filesystem::path> put_in_place(base::Guarded<store::Store>& store,
                                                         const std::filesystem::path& db_path,
                                                         const std::filesystem::path& restored,
                                                         vault::Vault& vault, int64_t now_ms);

// The three steps in order, as the restore command runs them: answers where the previous
// database now is (named by the time of the swap). After an error nothing of the restore is
// left in the data folder and the database is the previous one; the errors are the steps'.
[[nodiscard]] Result<std::filesystem::path> restore_over(base::Guarded<store::Store>& store,
                                                         const std::filesystem::path& db_path,
                                                         const std::filesystem::path& backup,
                                                         std::string_view passphrase,
                                                         vault::Vault& vault);

}  // namespace kv::backup
