// What a backup or a restore cut short by a crash leaves behind, removed at start-up with one
// log line each:
// - in the data folder, before the database is opened: the encrypted copies under construction
//   ("db.db.enc" of a restore, "memory.db.enc" of an encryption at start) and their journals,
//   a "db.restored" that is still plain, and the plain export ".kovalune-export.tmp" (and its
//   journal) of an earlier version. Today's backups and restores keep their plain copies in
//   unnamed files, which a crash cannot leave behind. An encrypted "db.restored" beside
//   memory.db is a restore that never reached its swap and never answered: it is removed.
//   When memory.db is missing beside it (a restore stopped between its two renames), it is
//   moved into place, so that the restore is finished rather than a new, empty database made.
// - in the data folder, once the clock is read: the databases replaced by restores
//   ("db.before-restore-{ms}") whose restore is `backup::kPreRestoreKeepMs` (7 days) old.
// - in the backup folder, once the Settings name it: the sealed ".kovalune-backup.partial" of a
//   backup that never finished.
// Start-up thread; never fails.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kv::app {

void remove_plain_backup_leftovers(const std::filesystem::path& data_dir);

void remove_expired_pre_restore_copies(const std::filesystem::path& data_dir, int64_t now_ms);

void remove_partial_backup(const std::filesystem::path& backup_folder);

}  // namespace kv::app
