#include "commands/made_files.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "backup/restore.h"
#include "base/unicode.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

bool holds(const fs::path& file, std::string_view lowered_term) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return base::ascii_lower(text).find(lowered_term) != std::string::npos;
}

// The plain files directly inside `folder`; a link is never followed out of it.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code kind;
        if (entry.is_symlink(kind) || entry.is_regular_file(kind)) found.push_back(entry.path());
    }
    return found;
}

}  // namespace

uint64_t remove_answer_files_holding(const fs::path& data_dir, std::string_view term) {
    const std::string lowered = base::ascii_lower(base::trim(term));
    if (lowered.empty()) return 0;
    uint64_t removed = 0;
    for (const fs::path& file : files_in(data_dir / "asks")) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(file, ec)) || !holds(file, lowered)) continue;
        if (fs::remove(file, ec)) ++removed;
    }
    return removed;
}

void remove_made_files(const fs::path& data_dir) {
    std::error_code ec;
    for (std::string_view folder : {"asks", "scans"})
        for (const fs::path& file : files_in(data_dir / folder)) fs::remove(file, ec);
    for (const backup::PreRestoreCopy& copy : backup::pre_restore_copies(data_dir))
        (void)backup::remove_pre_restore_copy(copy.path);
}

}  // namespace kv::commands
