// What a backup or a restore cut short by a crash leaves in plain text in the data folder:
// the export ".kovalune-export.tmp" (and its journal) of an unfinished backup, and a
// "db.restored" that was never encrypted. Start-up deletes both before it opens the
// database; an encrypted "db.restored" stays. Start-up thread; never fails.
#pragma once

#include <filesystem>

namespace kv::app {

void remove_plain_backup_leftovers(const std::filesystem::path& data_dir);

}  // namespace kv::app
