// Writing one backup of the open database into the backup folder.
//
// The plain export never enters the backup folder, which is meant to be synchronised or
// shared: it is made in the data folder as ".kovalune-export.tmp" (mode 0600) and deleted on
// every path. The sealed bytes are written beside their final name, as
// ".kovalune-backup.partial" (not a backup file's name, so neither pruning nor the status
// counts it), synced, and only then renamed to "kovalune-{stamp}.kvault" and pruned: a crash
// leaves the earlier backups whole and at worst the partial file, which the next run
// replaces.
//
// Runs on the caller's thread under the caller's Store lock, for the whole write.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace kv::backup {

inline constexpr std::string_view kExportFileName = ".kovalune-export.tmp";
inline constexpr std::string_view kPartialFileName = ".kovalune-backup.partial";

// "kovalune-" + stamp + ".kvault"
[[nodiscard]] std::string backup_file_name(std::string_view stamp);

// The stamp of a run that started at `instant_ms`: its local date and time as
// "YYYYMMDD-HHMM".
[[nodiscard]] std::string backup_stamp(int64_t instant_ms);

// Seals a copy of the whole database into `folder` (made with its parents when missing),
// prunes the folder and answers the new file's path. `export_dir` is the data folder, where
// the plain export lives while it is sealed. Errors: the system's text (the folder, the
// files), the export's ("export failed: ..."), the sealing's ("encryption failed", the key
// derivation's).
[[nodiscard]] Result<std::filesystem::path> write_backup(store::Connection& db,
                                                         const std::filesystem::path& folder,
                                                         std::string_view passphrase,
                                                         std::string_view stamp,
                                                         const std::filesystem::path& export_dir);

}  // namespace kv::backup
