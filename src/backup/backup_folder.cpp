#include "backup/backup_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/schedule.h"
#include "base/unicode.h"
#include "platform/user_dirs.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home);
    // Without HOME the account's own home folder, so that the job, the status and the user
    // all find the same folder.
    std::vector<char> buffer(16'384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && fs::path(found->pw_dir).is_absolute())
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<int64_t> modified_ms(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto time = entry.last_write_time(ec);
    if (ec) return std::nullopt;
    const auto since_1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(time).time_since_epoch());
    if (since_1970.count() < 0) return std::nullopt;
    return since_1970.count();
}

// How long ago the file was written by the clock of now, a time ahead of now counting as the
// longest ago (the rule the schedules follow): such a file was written while the clock ran
// ahead, before every backup made since it was put right.
int64_t age_ms(const BackupFile& file, int64_t now_ms) {
    return base::ms_since(file.modified_ms, now_ms);
}

// Older by age; of two equally old (two times ahead of now, or two equal times) the earlier time.
bool written_before(const BackupFile& a, const BackupFile& b, int64_t now_ms) {
    const int64_t age_a = age_ms(a, now_ms), age_b = age_ms(b, now_ms);
    if (age_a != age_b) return age_a > age_b;
    return a.modified_ms < b.modified_ms;
}

}  // namespace

fs::path default_folder() {
    if (auto documents = platform::user_dir("DOCUMENTS")) return *documents / "Kovalune Backups";
    const auto home = home_folder();
    return (home ? *home : fs::path()) / "Documents" / "Kovalune Backups";
}

fs::path chosen_folder(std::string_view backup_folder_setting) {
    const std::string_view trimmed = base::trim(backup_folder_setting);
    return trimmed.empty() ? default_folder() : fs::path(std::string(trimmed));
}

void prune_old(const fs::path& folder, const fs::path& just_made, int64_t now_ms) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    std::vector<BackupFile> others;
    bool made_is_listed = false;
    while (auto found = next_backup_entry(listing)) {
        if (found->path.filename() == just_made.filename()) {
            made_is_listed = true;
            continue;
        }
        others.push_back(std::move(*found));
    }
    // The new backup takes one of the places: its time may be the oldest of all when the others
    // were written while the clock ran ahead.
    const size_t kept_others = made_is_listed ? kBackupsKept - 1 : kBackupsKept;
    if (others.size() <= kept_others) return;
    std::sort(others.begin(), others.end(), [now_ms](const BackupFile& a, const BackupFile& b) {
        if (written_before(a, b, now_ms)) return true;
        if (written_before(b, a, now_ms)) return false;
        return a.path < b.path;
    });
    for (size_t i = 0; i + kept_others < others.size(); ++i) {
        std::error_code ignored;
        fs::remove(others[i].path, ignored);
    }
}

std::optional<BackupFile> next_backup_entry(fs::directory_iterator& listing) {
    std::error_code ec;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::directory_entry& entry = *listing;
        if (!is_backup_file(entry.path())) continue;
        auto time = modified_ms(entry);
        if (!time) continue;
        BackupFile found{entry.path(), *time};
        listing.increment(ec);
        if (ec) listing = fs::directory_iterator();
        return found;
    }
    return std::nullopt;
}

BackupFile keep_newest(const std::optional<BackupFile>& best, BackupFile candidate,
                       int64_t now_ms) {
    if (best && written_before(candidate, *best, now_ms)) return *best;
    return candidate;
}

std::optional<BackupFile> latest_backup(const fs::path& folder, int64_t now_ms) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return std::nullopt;
    std::optional<BackupFile> best;
    while (auto candidate = next_backup_entry(listing))
        best = keep_newest(best, std::move(*candidate), now_ms);
    return best;
}

}  // namespace kv::backup
