#include "backup/backup_files.h"

#include <system_error>

namespace kv::backup {

std::vector<std::filesystem::path> backup_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return found;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::filesystem::path path = folder / it->path().filename();
        // path::extension follows the same rule: after the last dot, none for ".kvault".
        if (path.extension().string() == "." + std::string(kBackupExtension)) found.push_back(path);
    }
    return found;
}

}  // namespace kv::backup
