#include "files/walk.h"

#include <sys/stat.h>

#include "base/utf8_lossy.h"
#include "files/file_kinds.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

}  // namespace

std::string display_name(const fs::path& path) {
    return base::utf8_lossy(path.filename().native());
}

DirEntries::DirEntries(std::vector<fs::path> folders, std::vector<fs::path> excluded)
    : roots_(std::move(folders)), excluded_(std::move(excluded)) {}

bool DirEntries::kept(const fs::path& path, bool folder) const {
    const std::string name = display_name(path);
    if (name.starts_with('.')) return false;
    if (folder && is_skipped_folder(name)) return false;
    if (folder)
        for (const auto& skip : excluded_)
            if (path == skip) return false;
    return true;
}

std::optional<WalkEntry> DirEntries::next() {
    for (;;) {
        if (open_.empty()) {
            if (next_root_ >= roots_.size()) return std::nullopt;
            fs::path root = roots_[next_root_++];
            while (root.has_filename() == false && root.has_parent_path() &&
                   root != root.root_path())
                root = root.parent_path();  // "/docs/" names the folder "docs"
            std::error_code ec;
            const fs::file_status status =
                fs::status(root, ec);  // the chosen folder itself: followed
            if (ec) continue;
            const bool folder = fs::is_directory(status);
            if (!kept(root, folder)) continue;
            if (folder) {
                fs::directory_iterator at(root, fs::directory_options::skip_permission_denied, ec);
                if (!ec) open_.push_back({std::move(at)});
            }
            return WalkEntry{root, folder, fs::is_regular_file(status)};
        }
        Open& top = open_.back();
        if (top.at == fs::directory_iterator()) {
            open_.pop_back();
            continue;
        }
        const fs::directory_entry entry = *top.at;
        std::error_code ec;
        top.at.increment(ec);
        if (ec) top.at = fs::directory_iterator();  // an unreadable rest of the folder ends it
        const fs::file_status status =
            entry.symlink_status(ec);  // links below a root: not followed
        if (ec) continue;
        const bool folder = fs::is_directory(status);
        if (!kept(entry.path(), folder)) continue;
        if (folder) {
            fs::directory_iterator at(entry.path(), fs::directory_options::skip_permission_denied,
                                      ec);
            if (!ec) open_.push_back({std::move(at)});
        }
        return WalkEntry{entry.path(), folder, fs::is_regular_file(status)};
    }
}

std::vector<Candidate> list_candidates(const std::vector<std::string>& folders,
                                       const std::vector<fs::path>& excluded) {
    std::vector<fs::path> roots(folders.begin(), folders.end());
    DirEntries walk(std::move(roots), excluded);
    std::vector<Candidate> found;
    while (auto entry = walk.next()) {
        if (!entry->regular) continue;
        const std::string name = lower_ascii(display_name(entry->path));
        if (name.empty() || is_never_read(name)) continue;
        const std::optional<uint64_t> limit = size_limit(name);
        if (!limit) continue;
        struct stat info {};
        if (::lstat(entry->path.c_str(), &info) != 0) continue;
        const auto size = static_cast<uint64_t>(info.st_size);
        if (size == 0 || size > *limit) continue;
        const int64_t mtime =
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000 + info.st_mtim.tv_nsec / 1'000'000;
        found.push_back({base::utf8_lossy(entry->path.native()), size, mtime > 0 ? mtime : 0});
    }
    return found;
}

}  // namespace kv::files
