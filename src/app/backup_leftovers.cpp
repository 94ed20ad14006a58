#include "app/backup_leftovers.h"

#include <system_error>

#include "backup/restore.h"
#include "backup/write_backup.h"
#include "base/log.h"
#include "vault/db_key.h"

namespace kv::app {

void remove_plain_backup_leftovers(const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path export_file = data_dir / backup::kExportFileName;
    if (fs::remove(export_file, ignored))
        KV_INFO(base::log::kRootTarget, "backup: removed the export of an unfinished backup");
    fs::remove(export_file.string() + "-journal", ignored);
    const fs::path restored = data_dir / backup::kRestoredFileName;
    if (vault::is_plain_sqlite(restored) && fs::remove(restored, ignored))
        KV_INFO(base::log::kRootTarget, "restore: removed the plain copy of an unfinished restore");
}

}  // namespace kv::app
