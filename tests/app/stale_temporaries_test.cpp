// What start-up removes of the temporaries a killed run left: ours, a day old, nothing else.
#include "app/stale_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "support/child.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kHour = 3600;

enum class Kind { File, Folder, Link };

// Gives the entry itself (a link is not followed) the time of its last change.
void age(const fs::path& path, int64_t at) {
    timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleTemporaries, OursADayOldGoAndNothingElse) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path temp = dir / "tmp";
    const fs::path outside = dir / "outside.txt";
    std::ofstream(outside) << "the user's own";
    const int64_t now = std::time(nullptr);

    struct Case {
        const char* why;
        fs::path path;
        Kind kind;
        int64_t age;
        bool removed;
    };
    const Case cases[] = {
        {"a diagnostics text never renamed", data / "Kovalune-diagnostics-1.txt.tmp", Kind::File,
         25 * kHour, true},
        {"an answer never renamed", data / "asks/17.txt.tmp", Kind::File, 48 * kHour, true},
        {"exactly a day old", data / "ai-requests.json.tmp", Kind::File, 24 * kHour, true},
        {"a write that may still be running", data / "models/x.part.chunks.tmp", Kind::File,
         1 * kHour, false},
        {"not a temporary", data / "memory.db", Kind::File, 72 * kHour, false},
        {"two folders deep", data / "shots/2024/old.tmp", Kind::File, 72 * kHour, false},
        {"a folder named like one", data / "folder.tmp", Kind::Folder, 72 * kHour, false},
        {"a link named like one", data / "link.tmp", Kind::Link, 72 * kHour, false},
        {"a tray icon of a killed run", temp / "kovalune-tray-Ab12Cd", Kind::Folder, 30 * kHour,
         true},
        {"the tray icon of a tray that runs", temp / "kovalune-tray-Held01", Kind::Folder,
         30 * kHour, false},
        {"a tray icon of a run that just started", temp / "kovalune-tray-New001", Kind::Folder,
         1 * kHour, false},
        {"the OCR helper's pages of a killed run", temp / "kovalune-ocr-Xy98Zw", Kind::Folder,
         30 * kHour, true},
        {"a file named like the OCR helper's folder", temp / "kovalune-ocr-file", Kind::File,
         30 * kHour, false},
        {"another program's folder", temp / "other-Ab12Cd", Kind::Folder, 30 * kHour, false},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.path.parent_path());
        switch (c.kind) {
            case Kind::File:
                std::ofstream(c.path) << "half written";
                break;
            case Kind::Folder:
                fs::create_directories(c.path);
                std::ofstream(c.path / "page.png") << "a page";
                age(c.path / "page.png", now - c.age);
                break;
            case Kind::Link:
                fs::create_symlink(outside, c.path);
                break;
        }
    }
    for (const Case& c : cases) age(c.path, now - c.age);
    // A running tray keeps a shared lock on its folder.
    const int held = ::open((temp / "kovalune-tray-Held01").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);

    testing::LogCapture log;
    EXPECT_EQ(remove_stale_temporaries(data, temp, now), 5u);
    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.removed) << c.why;
    EXPECT_EQ(testing::read_text(outside), "the user's own");
    EXPECT_EQ(log.matching("cleanup:"),
              std::vector<std::string>{
                  "cleanup: removed 5 temporary files or folders left by an earlier run"});

    // Once that tray has ended, its folder goes too; then nothing is left to remove, and no
    // line says so.
    ::close(held);
    EXPECT_EQ(remove_stale_temporaries(data, temp, now), 1u);
    EXPECT_FALSE(fs::exists(temp / "kovalune-tray-Held01"));
    EXPECT_EQ(remove_stale_temporaries(data, temp, now), 0u);
    EXPECT_EQ(log.matching("cleanup:").size(), 2u);
}

}  // namespace
}  // namespace kv::app
