// Which entries of the backup folder are backup files: the pruning of old backups keeps the
// seven newest of these. Reads the folder's listing and nothing else: no lock, any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace kv::backup {

inline constexpr std::string_view kBackupExtension = "kvault";

// The paths (the folder joined with each name) of the folder's direct entries whose extension
// is exactly "kvault" (after the name's last dot, letter case counting; a name whose only dot
// is its first character has none), in the order of the listing. The entry's type is not
// looked at: a folder so named counts. Entries the listing cannot read are skipped; a folder
// that cannot be listed gives none.
[[nodiscard]] std::vector<std::filesystem::path> backup_files(const std::filesystem::path& folder);

}  // namespace kv::backup
