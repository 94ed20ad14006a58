// The backup folder: its default place, pruning to the seven newest files by time (the one just
// made among them), and the newest file by time.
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

using testing::names_in;

void touch(const fs::path& path, std::optional<fs::file_time_type> when = std::nullopt) {
    std::ofstream(path).put('x');
    if (when) fs::last_write_time(path, *when);
}

int64_t ms_of(fs::file_time_type when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               fs::file_time_type::clock::to_sys(when).time_since_epoch())
        .count();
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

TEST(BackupFolder, PruningKeepsTheSevenNewestByTimeAndTheOneJustMade) {
    const auto now = fs::file_time_type::clock::now();
    const int64_t now_ms = ms_of(now);
    auto at = [&](int hours) { return now + std::chrono::hours(hours); };
    struct File {
        std::string name;
        int hours;  // its modification time, from now
    };
    struct Case {
        const char* what;
        std::vector<File> before;
        std::string just_made;
        std::vector<std::string> deleted;
    };
    auto days = [](int first, int last, int hours_of_first, int step) {
        std::vector<File> v;
        for (int day = first; day <= last; ++day)
            v.push_back({dated(day), hours_of_first + (day - first) * step});
        return v;
    };
    auto plus = [](std::vector<File> v, std::vector<File> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const std::vector<Case> cases = {
        {"exactly seven", days(1, 7, -168, 24), dated(7), {}},
        {"nine made a day apart", days(1, 9, -192, 24), dated(9), {dated(1), dated(2)}},
        // Times, not names: the names sort the other way round.
        {"nine whose names run against their times",
         days(1, 9, 0, -24),
         dated(1),
         {dated(8), dated(9)}},
        // Made while the clock ran days ahead: later names and later times than the backup made
        // once it was put right, which stays all the same.
        {"eight with future names and one made now",
         plus(days(20, 27, 24, 6), {{dated(5), 0}}),
         dated(5),
         {dated(20), dated(21)}},
        // Ahead of now they count as older than every backup made since, the earliest first.
        {"seven with future times and three made now",
         plus(days(20, 26, 24, 6), {{dated(1), -2}, {dated(2), -1}, {dated(3), 0}}),
         dated(3),
         {dated(20), dated(21), dated(22)}},
        {"equal times fall back to the names", days(1, 9, -1, 0), dated(1), {dated(2), dated(3)}},
        {"zzz.kvault counts, others that are not backups do not",
         plus(days(1, 8, -192, 24),
              {{"zzz.kvault", -200}, {"X.KVAULT", -300}, {".kvault", -300}, {"notes.txt", -300}}),
         dated(8),
         {"zzz.kvault", dated(1)}},
        {"a just-made name that is not there",
         days(1, 9, -192, 24),
         "kovalune-gone.kvault",
         {dated(1), dated(2)}},
    };
    for (const Case& c : cases) {
        testing::TempDir folder;
        for (const File& f : c.before) touch(folder / f.name, at(f.hours));
        prune_old(folder.path(), folder / c.just_made, now_ms);
        std::vector<std::string> expected;
        for (const File& f : c.before)
            if (std::ranges::count(c.deleted, f.name) == 0) expected.push_back(f.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder.path()), expected) << c.what;
    }
    prune_old("/no/such/folder", "/no/such/folder/x.kvault", now_ms);  // nothing happens
}

TEST(BackupFolder, TheNewestBackupIsTheOneWrittenLastAndNotOneWrittenAheadOfTheClock) {
    testing::TempDir folder;
    const int64_t now_ms = ms_of(fs::file_time_type::clock::now());
    EXPECT_EQ(latest_backup(folder.path(), now_ms), std::nullopt);
    EXPECT_EQ(latest_backup(folder / "missing", now_ms), std::nullopt);

    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(48);
    touch(folder / "zzz.kvault", base);
    touch(folder / dated(2), base + std::chrono::hours(2));
    touch(folder / dated(1), base + std::chrono::hours(1));
    touch(folder / "newer.KVAULT", base + std::chrono::hours(5));
    touch(folder / ".kovalune-backup.partial", base + std::chrono::hours(6));
    auto latest = latest_backup(folder.path(), now_ms);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->path, folder / dated(2));
    EXPECT_EQ(latest->modified_ms, ms_of(base + std::chrono::hours(2)));

    // Written while the clock ran ahead: older than every backup made since.
    touch(folder / dated(30), base + std::chrono::days(40));
    latest = latest_backup(folder.path(), now_ms);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->path, folder / dated(2));
    // Once the clock has passed that time, it is the newest.
    latest = latest_backup(folder.path(), ms_of(base + std::chrono::days(41)));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->path, folder / dated(30));

    // Of two with the same time, the one listed later wins; of two ahead, the later time.
    const BackupFile a{"/b/a.kvault", 5}, b{"/b/b.kvault", 5}, old{"/b/old.kvault", 4};
    const BackupFile ahead{"/b/ahead.kvault", 50}, further{"/b/further.kvault", 60};
    EXPECT_EQ(keep_newest(a, b, 10), b);
    EXPECT_EQ(keep_newest(a, old, 10), a);
    EXPECT_EQ(keep_newest(std::nullopt, old, 10), old);
    EXPECT_EQ(keep_newest(ahead, old, 10), old);
    EXPECT_EQ(keep_newest(old, ahead, 10), old);
    EXPECT_EQ(keep_newest(ahead, further, 10), further);
    EXPECT_EQ(keep_newest(further, ahead, 10), further);
}

}  // namespace
}  // namespace kv::backup
