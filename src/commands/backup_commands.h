// The backup commands: the passphrase kept in the keyring, backups switched on and off, their
// state, one backup at once, and a backup swapped in as the database (the program then starts
// again on it).
//
// The passphrase is kept only in the keyring entry "com.kovalune.desktop.backup", exactly as
// typed (spaces count); it never appears in an answer, an error, an event or the log, and
// the copies these bodies make are wiped.
//
// Command tasks, any thread. `set_backup_passphrase` and `disable_backups` hold the Settings
// lock while they take the Store lock to save; `backup_status` takes the Settings lock and
// then the engine-status lock, one at a time; `backup_now` runs the backup job with its
// locks (engine/backup_job.h); `restore_backup` holds the Store lock only for the swap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/no_answer.h"
#include "json/writer.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kShortPassphrase = "Use at least 8 characters";
// Characters (Unicode scalar values), not bytes, counted as typed.
inline constexpr size_t kShortestPassphrase = 8;

// The answer of `backup_status`.
struct BackupStatus {
    bool enabled = false;                    // the Settings' backupEnabled
    std::string folder;                      // the folder the job would use
    int64_t last_backup_at = 0;              // the Settings' lastBackupAt, 0: never
    std::optional<std::string> latest_file;  // the newest backup file in that folder, none: null
    bool has_passphrase = false;             // a passphrase is stored and can be read
    std::string detail;                      // the engine status's backupDetail
    bool operator==(const BackupStatus&) const = default;
};

// {"enabled", "folder", "lastBackupAt", "latestFile", "hasPassphrase", "detail"}, in this order.
void write_json(json::Writer& w, const BackupStatus& status);

// The Settings' backupFolder without white space at either end, else the default folder.
[[nodiscard]] std::string backup_folder(state::AppState& state);

[[nodiscard]] BackupStatus backup_status(state::App& app, state::AppState& state);

// Stores the passphrase, switches backups on, saves the Settings and wakes the engine;
// answers the backup folder. Errors: "Use at least 8 characters", the keyring's, the store's.
[[nodiscard]] Result<std::string> set_backup_passphrase(state::App& app, state::AppState& state,
                                                        std::string passphrase);

// One backup at once; answers its path. Errors: "No backup passphrase is set", the job's.
[[nodiscard]] Result<std::string> backup_now(state::App& app, state::AppState& state);

// Forgets the passphrase (a failed deletion is only logged) and switches backups off; the
// files written stay. Error: the store's.
[[nodiscard]] Status disable_backups(state::App& app, state::AppState& state);

// Opens the backup at `path` into "db.restored" in the data folder, encrypts it with the
// database key, swaps it in for memory.db (the previous one kept as "db.before-restore-{ms}")
// and restarts the program: a success is never answered. Errors: the backup reader's texts
// and the system's; nothing is changed then, and "db.restored" is gone.
[[nodiscard]] Result<NoAnswer> restore_backup(state::App& app, state::AppState& state,
                                              std::string path, std::string passphrase);

}  // namespace kv::commands
