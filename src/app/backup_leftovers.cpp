#include "app/backup_leftovers.h"

#include <string>
#include <system_error>

#include "backup/restore.h"
#include "backup/write_backup.h"
#include "base/log.h"
#include "store/store.h"
#include "vault/db_key.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

// Removes the file and says so ("{topic}: removed {what} ({file name})"); a file that is not
// there is no news, and nothing but a plain file is touched.
void remove_logged(const fs::path& path, std::string_view topic, std::string_view what) {
    std::error_code ignored;
    if (fs::is_regular_file(fs::symlink_status(path, ignored)) && fs::remove(path, ignored))
        KV_INFO(base::log::kRootTarget, "{}: removed {} ({})", topic, what,
                path.filename().string());
}

}  // namespace

void remove_plain_backup_leftovers(const fs::path& data_dir) {
    const fs::path export_file = data_dir / backup::kExportFileName;
    remove_logged(export_file, "backup", "the export of an unfinished backup");
    remove_logged(export_file.string() + "-journal", "backup",
                  "the journal of an unfinished export");

    const fs::path restored = data_dir / backup::kRestoredFileName;
    const fs::path restored_copy = vault::beside(restored, "db.enc");
    remove_logged(restored_copy, "restore", "the encrypted copy of an unfinished restore");
    remove_logged(restored_copy.string() + "-journal", "restore",
                  "the journal of an unfinished restore");
    std::error_code ec;
    const fs::path db_path = data_dir / store::kDatabaseFileName;
    if (vault::is_plain_sqlite(restored)) {
        remove_logged(restored, "restore", "the plain copy of an unfinished restore");
    } else if (!fs::exists(fs::symlink_status(db_path, ec)) && fs::is_regular_file(restored, ec)) {
        // Stopped between its two renames: the previous database is already aside and the
        // encrypted restored one waits. Without this, the open would make a new, empty database.
        fs::rename(restored, db_path, ec);
        if (!ec)
            KV_INFO(base::log::kRootTarget,
                    "restore: finished an interrupted restore ({} is now {})",
                    restored.filename().string(), db_path.filename().string());
    } else {
        // Beside a database still in its place, the restore never got to its swap and never
        // answered: the user was not told it happened, and the copy is a whole second memory.
        remove_logged(restored, "restore", "the encrypted copy of a restore that never finished");
    }

    const fs::path encrypting = vault::beside(data_dir / store::kDatabaseFileName, "db.enc");
    remove_logged(encrypting, "vault", "the encrypted copy of an unfinished encryption");
    remove_logged(encrypting.string() + "-journal", "vault",
                  "the journal of an unfinished encryption");
}

void remove_expired_pre_restore_copies(const fs::path& data_dir, int64_t now_ms) {
    for (const backup::PreRestoreCopy& copy : backup::pre_restore_copies(data_dir)) {
        if (now_ms - copy.restored_at_ms < backup::kPreRestoreKeepMs) continue;
        if (backup::remove_pre_restore_copy(copy.path))
            KV_INFO(base::log::kRootTarget,
                    "restore: removed the database replaced by a restore {} days ago ({})",
                    (now_ms - copy.restored_at_ms) / (24 * 60 * 60 * 1000),
                    copy.path.filename().string());
    }
}

void remove_partial_backup(const fs::path& backup_folder) {
    remove_logged(backup_folder / backup::kPartialFileName, "backup",
                  "the part of an unfinished backup");
}

}  // namespace kv::app
