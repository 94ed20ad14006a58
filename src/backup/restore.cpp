#include "backup/restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>

#include "backup/file_io.h"
#include "backup/sealed_file.h"
#include "backup/sealed_format.h"
#include "base/clock.h"
#include "base/log.h"
#include "store/columns.h"
#include "store/encrypt.h"
#include "store/owed_cleanup.h"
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

std::vector<PreRestoreCopy> pre_restore_copies(const fs::path& data_dir) {
    constexpr std::string_view kPrefix = "db.before-restore-";
    std::vector<PreRestoreCopy> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrefix)) continue;
        const std::string_view digits = std::string_view(name).substr(kPrefix.size());
        int64_t ms = 0;
        const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        // "-wal", "-shm" and anything else after the number are not the database itself.
        if (digits.empty() || err != std::errc() || end != digits.data() + digits.size()) continue;
        std::error_code kind;
        if (!entry.is_regular_file(kind) || entry.is_symlink(kind)) continue;
        copies.push_back({entry.path(), ms});
    }
    std::sort(copies.begin(), copies.end(),
              [](const auto& a, const auto& b) { return a.restored_at_ms < b.restored_at_ms; });
    return copies;
}

bool remove_pre_restore_copy(const fs::path& copy) {
    std::error_code ec;
    const bool removed = fs::remove(copy, ec);
    fs::remove(copy.string() + "-wal", ec);
    fs::remove(copy.string() + "-shm", ec);
    return removed;
}

namespace {

// The opened bytes must begin with the SQLite header.
Status holds_a_database(std::span<const uint8_t> first) {
    if (first.size() < kSqliteHeader.size() ||
        !std::equal(kSqliteHeader.begin(), kSqliteHeader.end(), first.begin()))
        return fail(std::string(kNotADatabase));
    return ok();
}

}  // namespace

Status restore_from_file(const fs::path& backup, std::string_view passphrase,
                         const fs::path& output) {
    return open_file(backup, output, passphrase, holds_a_database);
}

Status restore_from_file(const fs::path& backup, std::string_view passphrase,
                         store::UnnamedFile& output) {
    File into = KV_TRY(File::duplicate(output.fd()));
    return open_file(backup, into, passphrase, holds_a_database);
}

Status encrypt_restored(const fs::path& restored, vault::Vault& vault) {
    std::string key = KV_TRY(vault::database_key(vault, true));
    Status encrypted = store::encrypt_in_place(restored, key);
    wipe(key);
    return encrypted;
}

Status encrypt_restored(const store::UnnamedFile& plain, const fs::path& restored,
                        vault::Vault& vault) {
    std::string key = KV_TRY(vault::database_key(vault, true));
    Status encrypted = store::encrypt_copy(plain, restored, key);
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
    // The other connections read the file about to be moved aside: none may answer from it.
    std::vector<std::shared_ptr<base::Guarded<store::Store>>> readers = store->search_readers();
    readers.push_back(store->reader());
    readers.push_back(store->ahead_reader());
    for (const auto& reader : readers)
        if (reader) base::lock(*reader)->db().close();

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
    // Removals owed when the backup was made were done, or are owed by the file moved aside:
    // acted on at the next start, they would remove files of today that bear the same names.
    // Settled on a connection of its own; the Store stays closed until the program starts
    // again.
    Status settled = [&]() -> Status {
        store::Store opened = KV_TRY(store::Store::open_file(db_path, vault));
        return store::execute(opened.db(), "DELETE FROM owed_cleanup WHERE kind IN (?1, ?2)",
                              store::kOwedFile, store::kOwedMadeFiles);
    }();
    if (!settled)
        KV_WARN(kLog, "restore: the restored file's owed removals could not be settled: {}",
                settled.error());
    return before;
}

namespace {

constexpr std::string_view kForgetMark = "forget-mark";
constexpr std::string_view kRestoredBeforeForgetMark = "restored-before-forget";

bool write_time(const fs::path& file, int64_t ms) {
    std::ofstream mark(file, std::ios::trunc);
    mark << ms << '\n';
    return static_cast<bool>(mark.flush());
}

std::optional<int64_t> read_time(const fs::path& file) {
    std::ifstream mark(file);
    int64_t ms = 0;
    if (!(mark >> ms)) return std::nullopt;
    return ms;
}

}  // namespace

void note_forget(const fs::path& data_dir, int64_t now_ms) {
    if (!write_time(data_dir / kForgetMark, now_ms))
        KV_WARN(kLog, "forget: the time of the forget could not be noted");
    // What a restore brought back is forgotten again or stays by choice from here.
    std::error_code ignored;
    fs::remove(data_dir / kRestoredBeforeForgetMark, ignored);
}

std::optional<int64_t> last_forget(const fs::path& data_dir) {
    return read_time(data_dir / kForgetMark);
}

std::optional<int64_t> restored_before_forget(const fs::path& data_dir, int64_t now_ms) {
    const std::optional<int64_t> at = read_time(data_dir / kRestoredBeforeForgetMark);
    if (!at || now_ms - *at > kPreRestoreKeepMs) return std::nullopt;
    return at;
}

Result<fs::path> restore_over(base::Guarded<store::Store>& store, const fs::path& db_path,
                              const fs::path& backup, std::string_view passphrase,
                              vault::Vault& vault) {
    const fs::path data_dir = db_path.parent_path();
    const fs::path restored = data_dir / kRestoredFileName;
    // The backup's own time is when it was written; one written before the last forget holds
    // what that forget took away.
    std::error_code time_error;
    const auto written = fs::last_write_time(backup, time_error);
    const std::optional<int64_t> forgot = last_forget(data_dir);
    const bool predates_forget = !time_error && forgot &&
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::file_clock::to_sys(written).time_since_epoch())
                                         .count() < *forgot;
    Result<fs::path> before = [&]() -> Result<fs::path> {
        // The opened backup is plain text: it lives only in an unnamed file until it is encrypted.
        store::UnnamedFile plain = KV_TRY(store::UnnamedFile::create(data_dir));
        KV_TRY(restore_from_file(backup, passphrase, plain));
        KV_TRY(encrypt_restored(plain, restored, vault));
        plain = store::UnnamedFile();
        return put_in_place(store, db_path, restored, vault, base::now_ms());
    }();
    if (before && predates_forget) {
        KV_WARN(kLog, "restore: {}", kRestoreBringsBackForgotten);
        if (!write_time(data_dir / kRestoredBeforeForgetMark, base::now_ms()))
            KV_WARN(kLog, "restore: the time of the restore could not be noted for the status");
    }
    if (!before) {
        std::error_code ignored;
        fs::remove(restored, ignored);
        fs::remove(vault::beside(restored, "db.enc"), ignored);  // an encryption cut short
    }
    return before;
}

}  // namespace kv::backup
