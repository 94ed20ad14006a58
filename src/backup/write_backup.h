// Writing one backup of the open database into the backup folder.
//
// The plain export never has a name: it is made in an unnamed file of the data folder
// (store/unnamed_file.h), so that neither the backup folder, which is meant to be synchronised
// or shared, nor the data folder ever holds it, not even after a crash. The sealed bytes are
// written beside their final name, as ".kovalune-backup.partial" (not a backup file's name, so
// neither pruning nor the status counts it), synced, and only then renamed to
// "kovalune-{stamp}.kvault" and pruned: a crash leaves the earlier backups whole and at worst
// the partial file, which the next run replaces and start-up removes.
//
// Runs on the caller's thread, on the connection it is given, for the whole write; the export
// reads one state of the database (one read transaction).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace kv::backup {

// The name under which earlier versions kept the plain export; start-up removes such a file.
inline constexpr std::string_view kExportFileName = ".kovalune-export.tmp";
inline constexpr std::string_view kPartialFileName = ".kovalune-backup.partial";

// "kovalune-" + stamp + ".kvault"
[[nodiscard]] std::string backup_file_name(std::string_view stamp);

// The stamp of a run that started at `instant_ms`: its local date and time as
// "YYYYMMDD-HHMM".
[[nodiscard]] std::string backup_stamp(int64_t instant_ms);

// Seals a copy of the whole database into `folder` (made with its parents when missing),
// prunes the folder and answers the new file's path. `export_dir` is the data folder, where
// the unnamed plain export lives while it is sealed. Errors: the system's text (the folder, the
// files), the export's ("export failed: ..."), the sealing's ("encryption failed", the key
// derivation's).
[[nodiscard]] Result<std::filesystem::path> write_backup(store::Connection& db,
                                                         const std::filesystem::path& folder,
                                                         std::string_view passphrase,
                                                         std::string_view stamp,
                                                         const std::filesystem::path& export_dir);

}  // namespace kv::backup
