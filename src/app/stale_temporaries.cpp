#include "app/stale_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "base/log.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;

// The entry's own status (a link is not followed); false when it cannot be read.
bool own_status(const fs::path& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0;
}

bool old_enough(const struct stat& info, int64_t now) {
    return now - static_cast<int64_t>(info.st_mtim.tv_sec) >= kStaleTemporaryAge;
}

// True when a running tray holds the folder: its shared lock keeps ours from being taken.
// The lock taken here goes with the descriptor.
bool held_by_a_tray(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;  // cannot tell: left alone
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

size_t remove_tmp_files_in(const fs::path& folder, int64_t now) {
    size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (!name.ends_with(".tmp") || !own_status(entry.path(), info)) continue;
        if (!S_ISREG(info.st_mode) || !old_enough(info, now)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

size_t remove_data_folder_temporaries(const fs::path& data_dir, int64_t now) {
    size_t removed = remove_tmp_files_in(data_dir, now);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
        struct stat info {};
        if (own_status(entry.path(), info) && S_ISDIR(info.st_mode))
            removed += remove_tmp_files_in(entry.path(), now);
    }
    return removed;
}

size_t remove_system_temporaries(const fs::path& temp_dir, int64_t now) {
    size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp_dir, ec)) {
        const std::string name = entry.path().filename().string();
        const bool tray = name.starts_with("kovalune-tray-");
        if (!tray && !name.starts_with("kovalune-ocr-")) continue;
        struct stat info {};
        if (!own_status(entry.path(), info) || !S_ISDIR(info.st_mode)) continue;
        if (info.st_uid != ::geteuid() || !old_enough(info, now)) continue;
        if (tray && held_by_a_tray(entry.path())) continue;
        std::error_code failed;
        if (fs::remove_all(entry.path(), failed) > 0 && !failed) ++removed;
    }
    return removed;
}

}  // namespace

size_t remove_stale_temporaries(const fs::path& data_dir, const fs::path& temp_dir, int64_t now) {
    const size_t removed =
        remove_data_folder_temporaries(data_dir, now) + remove_system_temporaries(temp_dir, now);
    if (removed > 0)
        KV_INFO(base::log::kRootTarget,
                "cleanup: removed {} temporary files or folders left by an earlier run", removed);
    return removed;
}

}  // namespace kv::app
