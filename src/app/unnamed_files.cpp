#include "app/unnamed_files.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "backup/restore.h"
#include "base/log.h"
#include "base/utf8_lossy.h"
#include "vault/db_key.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

// The file names of the stored paths that lie in a folder named `folder`; none when the query
// fails, which must then remove nothing.
std::optional<std::set<std::string>> named_in(store::Connection& db, std::string_view sql,
                                              std::string_view folder) {
    auto query = db.prepare(sql);
    if (!query) return std::nullopt;
    std::set<std::string> names;
    for (;;) {
        auto row = query->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        std::string path = query->text(0);
        if (path.starts_with("file://")) path.erase(0, 7);
        const fs::path stored = fs::path(path).lexically_normal();
        if (stored.parent_path().filename() == folder) names.insert(stored.filename().string());
    }
    return names;
}

// What names a picture and a scan copy, in one database schema ({0}).
constexpr std::string_view kPictureNames =
    "SELECT image FROM {0}.snapshots WHERE image IS NOT NULL AND image <> ''";
constexpr std::string_view kScanNames =
    "SELECT path FROM {0}.files UNION ALL SELECT url FROM {0}.activities WHERE url LIKE 'file://%'";

std::string union_over(const std::vector<std::string>& schemas, std::string_view select) {
    std::string sql;
    for (const std::string& schema : schemas) {
        if (!sql.empty()) sql += " UNION ALL ";
        sql += fmt::format(fmt::runtime(select), schema);
    }
    return sql;
}

// A kept copy opened read-only and as unchanging (no lock, no log of its own is made beside
// it); it is keyed with the main database's key, which it was written with.
std::string read_only_uri(const fs::path& path) {
    std::string uri = "file:";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri + "?mode=ro&immutable=1";
}

uint64_t remove_unnamed(const fs::path& folder, const std::set<std::string>& named) {
    uint64_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code kind;
        if (!entry.is_regular_file(kind) || entry.is_symlink(kind)) continue;
        // The rows hold the path as shown (invalid bytes replaced): either form names it.
        const std::string name = entry.path().filename().string();
        if (named.contains(name) || named.contains(base::utf8_lossy(name))) continue;
        std::error_code gone;
        if (fs::remove(entry.path(), gone)) ++removed;
    }
    return removed;
}

}  // namespace

UnnamedFiles remove_unnamed_pictures_and_scans(store::Store& store, const fs::path& data_dir,
                                               vault::Vault* vault) {
    UnnamedFiles removed;
    auto& db = store.db();
    // The copies were written with this database's key; without the keyring none can be read.
    std::string key;
    if (vault) {
        auto stored = vault::database_key(*vault, true);
        if (stored) key = fmt::format("x'{}'", *stored);
    }
    // The databases kept by restores, each read through its own attachment: what one of them
    // names stays while it is kept. A copy that cannot be read stops every removal, since
    // what it names is then unknown.
    std::vector<std::string> schemas = {"main"};
    std::vector<std::string> attached;
    bool all_read = true;
    for (const backup::PreRestoreCopy& copy : backup::pre_restore_copies(data_dir)) {
        const std::string schema = fmt::format("kept{}", attached.size());
        auto attach = db.prepare(fmt::format("ATTACH DATABASE ?1 AS {} KEY ?2", schema));
        if (key.empty() || !attach) {
            all_read = false;
            break;
        }
        attach->bind(1, read_only_uri(copy.path));
        attach->bind(2, std::string_view(key));
        Status read = attach->run();
        if (read) read = db.exec(fmt::format("SELECT count(*) FROM {}.sqlite_schema", schema));
        if (!read) {
            (void)db.exec(fmt::format("DETACH DATABASE {}", schema));
            KV_WARN(base::log::kRootTarget,
                    "start-up: {} could not be read ({}): no unnamed picture or scan is removed",
                    copy.path.filename().string(), read.error());
            all_read = false;
            break;
        }
        attached.push_back(schema);
        schemas.push_back(schema);
    }
    std::error_code ec;
    if (all_read && fs::is_directory(data_dir / "shots", ec)) {
        if (auto pictures = named_in(db, union_over(schemas, kPictureNames), "shots"))
            removed.pictures = remove_unnamed(data_dir / "shots", *pictures);
    }
    if (all_read && fs::is_directory(data_dir / "scans", ec)) {
        if (auto scans = named_in(db, union_over(schemas, kScanNames), "scans"))
            removed.scans = remove_unnamed(data_dir / "scans", *scans);
    }
    for (const std::string& schema : attached)
        (void)db.exec(fmt::format("DETACH DATABASE {}", schema));
    std::fill(key.begin(), key.end(), '\0');
    if (removed.pictures > 0 || removed.scans > 0)
        KV_INFO(base::log::kRootTarget,
                "start-up: removed {} pictures and {} scan copies that no row names",
                removed.pictures, removed.scans);
    return removed;
}

}  // namespace kv::app
