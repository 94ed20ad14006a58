#include "backup/restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "backup/sealed_file.h"
#include "backup/sealed_format.h"
#include "base/log.h"
#include "vault/db_key.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::backup";
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// The Store opened again on `db_path` after a swap that did not happen.
void reopen(store::Store& store, const fs::path& db_path, vault::Vault& vault) {
    auto reopened = store::Store::open_file(db_path, vault);
    if (!reopened) {
        KV_ERROR(kLog, "restore: could not open the database again: {}", reopened.error());
        return;
    }
    store = std::move(*reopened);
}

}  // namespace

fs::path before_restore_path(const fs::path& db_path, int64_t now_ms) {
    return db_path.parent_path() / fmt::format("db.before-restore-{}", now_ms);
}

Status restore_from_file(const fs::path& backup, std::string_view passphrase,
                         const fs::path& output) {
    return open_file(backup, output, passphrase, [](std::span<const uint8_t> first) -> Status {
        if (first.size() < kSqliteHeader.size() ||
            !std::equal(kSqliteHeader.begin(), kSqliteHeader.end(), first.begin()))
            return fail(std::string(kNotADatabase));
        return ok();
    });
}

Status encrypt_restored(const fs::path& restored, vault::Vault& vault) {
    std::string key = KV_TRY(vault::database_key(vault, true));
    Status encrypted = vault::encrypt_in_place(restored, key);
    wipe(key);
    return encrypted;
}

Result<fs::path> put_in_place(base::Guarded<store::Store>& guarded, const fs::path& db_path,
                              const fs::path& restored, vault::Vault& vault, int64_t now_ms) {
    auto store = base::lock(guarded);
    // Every commit into the file itself, so that the file moved aside is whole without its log.
    auto busy = store->db().query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!busy) return fail(busy.error());
    if (*busy && **busy != 0) return fail("the database is busy; try again in a moment");
    store->db().close();

    const fs::path before = before_restore_path(db_path, now_ms);
    std::error_code ec;
    fs::rename(db_path, before, ec);
    if (ec) {
        reopen(*store, db_path, vault);
        return fail(ec.message());
    }
    std::error_code ignored;
    fs::remove(db_path.string() + "-wal", ignored);
    fs::remove(db_path.string() + "-shm", ignored);
    fs::rename(restored, db_path, ec);
    if (ec) {
        std::error_code back;
        fs::rename(before, db_path, back);
        if (back)
            KV_ERROR(kLog, "restore: could not put the database back from {}: {}", before.string(),
                     back.message());
        else
            reopen(*store, db_path, vault);
        return fail(ec.message());
    }
    return before;
}

}  // namespace kv::backup
