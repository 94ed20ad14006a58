// The backup folder: its default place, pruning to the seven names that sort last, and the
// newest file by time.
#include "backup/backup_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void touch(const fs::path& path, std::optional<fs::file_time_type> when = std::nullopt) {
    std::ofstream(path).put('x');
    if (when) fs::last_write_time(path, *when);
}

std::string dated(int day) {
    return fmt::format("kovalune-202403{:02}-0900.kvault", day);
}

TEST(BackupFolder, TheDefaultIsUnderDocumentsAndABlankSettingMeansIt) {
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(default_folder(), home.path() / "Documents" / "Kovalune Backups");
    env.set("XDG_DOCUMENTS_DIR", (home / "Dokumente").string());
    EXPECT_EQ(default_folder(), home.path() / "Dokumente" / "Kovalune Backups");

    EXPECT_EQ(chosen_folder(""), default_folder());
    EXPECT_EQ(chosen_folder(" \t "), default_folder());
    EXPECT_EQ(chosen_folder("  /mnt/my backups \n"), fs::path("/mnt/my backups"));
}

TEST(BackupFolder, PruningKeepsTheSevenNamesThatSortLast) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> deleted;
    };
    std::vector<std::string> seven, nine;
    for (int day = 1; day <= 7; ++day) seven.push_back(dated(day));
    for (int day = 1; day <= 9; ++day) nine.push_back(dated(day));
    auto plus = [](std::vector<std::string> v, std::vector<std::string> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const std::vector<Case> cases = {
        {"exactly seven", seven, {}},
        {"eight", plus(seven, {dated(8)}), {dated(1)}},
        {"nine", nine, {dated(1), dated(2)}},
        {"nine, zzz.kvault and others that are not backups",
         plus(nine, {"zzz.kvault", "X.KVAULT", ".kvault", "notes.txt"}),
         {dated(1), dated(2), dated(3)}},
    };
    for (const Case& c : cases) {
        testing::TempDir folder;
        for (const auto& name : c.before) touch(folder / name);
        prune_old(folder.path());
        std::vector<std::string> expected = c.before;
        std::erase_if(expected,
                      [&](const std::string& n) { return std::ranges::count(c.deleted, n) > 0; });
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder.path()), expected) << c.what;
    }
    prune_old("/no/such/folder");  // nothing happens
}

TEST(BackupFolder, TheNewestBackupIsTheOneWrittenLast) {
    testing::TempDir folder;
    EXPECT_EQ(latest_backup(folder.path()), std::nullopt);
    EXPECT_EQ(latest_backup(folder / "missing"), std::nullopt);

    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(48);
    touch(folder / "zzz.kvault", base);
    touch(folder / dated(2), base + std::chrono::hours(2));
    touch(folder / dated(1), base + std::chrono::hours(1));
    touch(folder / "newer.KVAULT", base + std::chrono::hours(5));
    touch(folder / ".kovalune-backup.partial", base + std::chrono::hours(6));
    auto latest = latest_backup(folder.path());
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->path, folder / dated(2));
    const auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        fs::file_time_type::clock::to_sys(base + std::chrono::hours(2)).time_since_epoch());
    EXPECT_EQ(latest->modified_ms, expected_ms.count());

    // Of two with the same time, the one listed later wins.
    const BackupFile a{"/b/a.kvault", 5}, b{"/b/b.kvault", 5}, old{"/b/old.kvault", 4};
    EXPECT_EQ(keep_newest(a, b), b);
    EXPECT_EQ(keep_newest(a, old), a);
    EXPECT_EQ(keep_newest(std::nullopt, old), old);
}

}  // namespace
}  // namespace kv::backup
