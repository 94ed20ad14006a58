// The backup folder: where it is by default, the newest of its backup files, and the pruning
// that keeps the seven newest. Which entries are backup files is backup/backup_files.h's rule.
// "Newest" is by the time each file was written (its modification time), never by its name: the
// job names its files "kovalune-YYYYMMDD-HHMM.kvault" by the clock of the moment, and files
// written while the clock ran ahead carry names later than every backup made after it was put
// right. For the same reason a time ahead of `now_ms` counts as older than every time that is
// not (base::ms_since's rule), and of two such times the earlier is the older.
//
// Plain functions over the file system, no shared state; any thread. Nothing here logs, and
// an entry or a folder that cannot be read is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/backup_files.h"

namespace kv::backup {

// How many backups pruning keeps.
inline constexpr size_t kBackupsKept = 7;

// The user's Documents folder (the XDG user directory, else "Documents" in the home folder:
// $HOME, else the account's own) with "Kovalune Backups" under it.
[[nodiscard]] std::filesystem::path default_folder();

// The folder the backups go to for the Settings' `backupFolder`: the text without white space
// at either end, or the default folder when that leaves nothing.
[[nodiscard]] std::filesystem::path chosen_folder(std::string_view backup_folder_setting);

// Deletes the backup files of the folder but the 7 newest by modification time, by the clock of
// `now_ms` (ms since 1970; on equal times
// the paths that sort last, component by component, count as newer), oldest first. `just_made`,
// the backup the caller has just written, is always one of the 7 kept, whatever its time says
// beside the others'. Entries whose time cannot be read are passed over; failed deletions are
// ignored. Never fails.
void prune_old(const std::filesystem::path& folder, const std::filesystem::path& just_made,
               int64_t now_ms);

struct BackupFile {
    std::filesystem::path path;
    int64_t modified_ms = 0;  // since 1970
    bool operator==(const BackupFile&) const = default;
};

// One step of a listing: the next entry that is a backup file whose modification time can
// be read and is not before 1970, or none at the end (or when the listing fails).
[[nodiscard]] std::optional<BackupFile> next_backup_entry(
    std::filesystem::directory_iterator& listing);

// The newer of the two by the clock of `now_ms`; on equal times the later one (`candidate`) wins.
[[nodiscard]] BackupFile keep_newest(const std::optional<BackupFile>& best, BackupFile candidate,
                                     int64_t now_ms);

// The newest backup file of the folder by modification time and the clock of `now_ms`, or none.
[[nodiscard]] std::optional<BackupFile> latest_backup(const std::filesystem::path& folder,
                                                      int64_t now_ms);

}  // namespace kv::backup
