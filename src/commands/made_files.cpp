#include "commands/made_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "backup/restore.h"
#include "base/log.h"
#include "base/path_inside.h"
#include "base/unicode.h"
#include "store/owed_cleanup.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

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

// Removes one owed path (a file, a link, or an audio folder with what it holds); true once it
// is gone, also when it was gone already.
bool removed(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return true;
    if (fs::is_directory(status))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    return !ec;
}

}  // namespace

std::vector<std::string> answer_files_holding(const fs::path& data_dir, std::string_view term) {
    const std::string lowered = base::ascii_lower(base::trim(term));
    std::vector<std::string> found;
    if (lowered.empty()) return found;
    for (const fs::path& file : files_in(data_dir / "asks")) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(file, ec)) || !holds(file, lowered)) continue;
        found.push_back(file.string());
    }
    return found;
}

void remove_made_files(const fs::path& data_dir) {
    std::error_code ec;
    for (std::string_view folder : {"asks", "scans", "shots"})
        for (const fs::path& file : files_in(data_dir / folder)) fs::remove(file, ec);
    for (const backup::PreRestoreCopy& copy : backup::pre_restore_copies(data_dir))
        (void)backup::remove_pre_restore_copy(copy.path);
}

bool owed_removal_allowed(const fs::path& data_dir, const fs::path& path) {
    if (!path.is_absolute()) return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    // The folder holding it, its links resolved: a linked folder cannot lead elsewhere.
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) return false;
    const fs::path data = fs::weakly_canonical(data_dir, ec);
    if (ec) return false;
    for (std::string_view kind : kOwedFolders)
        if (folder == data / kind) return true;
    // The databases kept by restores, by their name's pattern, and nothing else of the folder.
    if (folder != data) return false;
    const std::string text = name.string();
    constexpr std::string_view kKept = "db.before-restore-";
    if (!text.starts_with(kKept) || text.size() == kKept.size()) return false;
    return std::all_of(text.begin() + kKept.size(), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

FinishedCleanup finish_owed_cleanup(store::Store& store, const fs::path& data_dir) {
    FinishedCleanup done;
    auto owed = store.owed_cleanup();
    if (!owed) {
        KV_WARN(kLog, "clean-up: the owed clean-up could not be read: {}", owed.error());
        return done;
    }
    if (owed->empty()) return done;
    std::vector<int64_t> settled;
    for (const store::OwedCleanup::File& file : owed->files) {
        // A path read from the database never sends a removal out of the folders of the
        // files the program made: a row naming the database, the models or anything else is
        // settled without being acted on.
        if (!owed_removal_allowed(data_dir, file.path)) {
            KV_WARN(kLog, "clean-up: an owed removal outside the program's made files was dropped");
            settled.push_back(file.id);
            continue;
        }
        std::error_code ec;
        const bool existed = fs::exists(fs::symlink_status(file.path, ec));
        if (!removed(file.path)) continue;
        settled.push_back(file.id);
        if (!existed) continue;
        const fs::path folder = fs::weakly_canonical(fs::path(file.path).parent_path(), ec);
        const fs::path data = fs::weakly_canonical(data_dir, ec);
        if (folder == data / "asks")
            ++done.answer_files;
        else if (folder == data / "scans")
            ++done.scan_copies;
        else if (folder == data / "shots")
            ++done.pictures;
        else
            ++done.other_files;
    }
    if (!owed->made_files.empty()) {
        remove_made_files(data_dir);
        settled.insert(settled.end(), owed->made_files.begin(), owed->made_files.end());
        done.made_files = true;
    }
    if (Status settling = store.settle_owed(settled); !settling)
        KV_WARN(kLog, "clean-up: {}", settling.error());
    done.clearing_owed = owed->compaction || !owed->indexes.empty();
    return done;
}

}  // namespace kv::commands
