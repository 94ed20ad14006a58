#include "backup/backup_files.h"

#include <system_error>

namespace kv::backup {

bool is_backup_file(const std::filesystem::path& path) {
    // path::extension follows the same rule: after the last dot, none for ".kvault".
    return path.extension().string() == "." + std::string(kBackupExtension);
}

std::vector<std::filesystem::path> backup_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return found;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::filesystem::path path = folder / it->path().filename();
        if (is_backup_file(path)) found.push_back(path);
    }
    return found;
}

}  // namespace kv::backup
