#include "backup/write_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "backup/backup_folder.h"
#include "backup/file_io.h"
#include "backup/plain_copy.h"
#include "backup/sealed_file.h"
#include "base/clock.h"
#include "base/local_days.h"
#include "store/unnamed_file.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string backup_file_name(std::string_view stamp) {
    return fmt::format("kovalune-{}.kvault", stamp);
}

std::string backup_stamp(int64_t instant_ms) {
    std::string stamp = base::local_datetime(instant_ms);  // "YYYY-MM-DD HH:MM"
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    std::replace(stamp.begin(), stamp.end(), ' ', '-');
    return stamp;
}

Result<fs::path> write_backup(store::Connection& db, const fs::path& folder,
                              std::string_view passphrase, std::string_view stamp,
                              const fs::path& export_dir) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(system_error(ec));

    const fs::path target = folder / backup_file_name(stamp);
    {
        auto made = store::UnnamedFile::create(export_dir);
        if (!made) return fail(made.error().kind(), fmt::format("export failed: {}", made.error()));
        const store::UnnamedFile plain = std::move(*made);
        KV_TRY(export_plain_copy(db, plain));
        const DeletedUnlessKept partial(folder / kPartialFileName);
        KV_TRY(seal_file(plain.proc_path(), partial.path(), passphrase));
        fs::rename(partial.path(), target, ec);
        if (ec) return fail(system_error(ec));
    }
    sync_folder(folder);
    prune_old(folder, target, base::now_ms());
    // Only a file that is there is answered as the backup made.
    if (!fs::is_regular_file(target, ec))
        return fail(ec ? system_error(ec)
                       : Error(fmt::format("the new backup is missing: {}", target.string())));
    return target;
}

}  // namespace kv::backup
