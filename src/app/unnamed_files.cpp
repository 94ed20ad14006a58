#include "app/unnamed_files.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/utf8_lossy.h"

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

UnnamedFiles remove_unnamed_pictures_and_scans(store::Store& store, const fs::path& data_dir) {
    UnnamedFiles removed;
    auto& db = store.db();
    std::error_code ec;
    if (fs::is_directory(data_dir / "shots", ec)) {
        if (auto pictures = named_in(
                db, "SELECT image FROM snapshots WHERE image IS NOT NULL AND image <> ''", "shots"))
            removed.pictures = remove_unnamed(data_dir / "shots", *pictures);
    }
    if (fs::is_directory(data_dir / "scans", ec)) {
        if (auto scans = named_in(db,
                                  "SELECT path FROM files UNION ALL SELECT url FROM activities "
                                  "WHERE url LIKE 'file://%'",
                                  "scans"))
            removed.scans = remove_unnamed(data_dir / "scans", *scans);
    }
    if (removed.pictures > 0 || removed.scans > 0)
        KV_INFO(base::log::kRootTarget,
                "start-up: removed {} pictures and {} scan copies that no row names",
                removed.pictures, removed.scans);
    return removed;
}

}  // namespace kv::app
