// Snapshot retention on real files in a temporary data folder.
#include "capture/retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 100 * kDayMs;

// Makes a file impossible to delete for this process: an immutable file for root, a read-only
// folder for anybody else. Undone by `allow_delete`.
bool forbid_delete(const fs::path& file) {
    if (::geteuid() != 0) return ::chmod(file.parent_path().c_str(), 0555) == 0;
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

void allow_delete(const fs::path& file) {
    ::chmod(file.parent_path().c_str(), 0755);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

class Retention : public testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        fs::create_directories(dir_ / "shots" / "locked");
        base::lock(settings_)->rawRetentionDays = 30;
    }
    void TearDown() override { allow_delete(dir_ / "shots" / "locked" / "kept.jpg"); }

    fs::path picture(const std::string& name) {
        const fs::path path = dir_ / "shots" / name;
        std::ofstream(path) << "jpeg";
        return path;
    }
    // An activity started `day` days after 1970 with one snapshot of that time.
    int64_t item(const std::string& app, int day, const std::string& status,
                 std::optional<fs::path> image = {}, std::optional<std::string> url = {}) {
        const int64_t at = day * kDayMs;
        const int64_t id = activity(app, at, at + 1, url);
        exec("UPDATE activities SET memory_status = '" + status +
             "' WHERE id = " + std::to_string(id));
        const auto snapshot = store().add_written_snapshot(id, app + " text", at).value();
        if (image) {
            EXPECT_TRUE(store().set_snapshot_image(*snapshot, image->string()));
        }
        exec("UPDATE activities SET memory_status = '" + status +
             "' WHERE id = " + std::to_string(id));
        return id;
    }
    bool sweep(int64_t now = kNow) {
        const std::vector<std::string> connectors = {"Acme CRM"};
        return retention_sweep(settings_, guarded_store(), connectors, now, last_sweep_);
    }

    base::Guarded<store::Settings> settings_;
    base::Guarded<std::optional<int64_t>> last_sweep_;
};

TEST_F(Retention, RemovesOldPicturesAndTheRowsOfProcessedActivities) {
    const fs::path old_picture = picture("old.jpg");
    const fs::path meeting_picture = picture("meeting.jpg");
    const fs::path recent_picture = picture("recent.jpg");
    const fs::path outside = dir_ / "memory-notes.txt";
    std::ofstream(outside) << "not a picture of ours";

    item("Editor", 60, "done", old_picture);
    item("Browser", 60, "skipped");
    item("Meeting", 60, "done", meeting_picture);
    item("Note", 60, "done");
    item("Voice note", 60, "done");
    item("Acme CRM", 60, "done");
    item("Viewer", 60, "done", std::nullopt, "file:///home/ann/report.pdf");
    item("Editor", 60, "pending");
    item("Editor", 60, "urgent");
    item("Editor", 60, "failed");
    item("Editor", 60, "kept_local", outside);
    item("Editor", 90, "done", recent_picture);

    testing::LogCapture log;
    EXPECT_TRUE(sweep());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "retention: removed 3 pictures older than 30 days",
                  "retention: removed raw text of 2 snapshots older than 30 days"}));
    EXPECT_FALSE(fs::exists(old_picture));
    EXPECT_FALSE(fs::exists(meeting_picture));  // pictures go by their own age, whatever the source
    EXPECT_TRUE(fs::exists(recent_picture));
    EXPECT_TRUE(fs::exists(outside));  // outside the shots folder: only the reference goes
    // The activities stay as they were, their snapshot count too: only the raw rows go.
    EXPECT_EQ(rows("SELECT a.app_name, a.memory_status, a.snapshot_count, COUNT(s.id), "
                   "COUNT(s.image) FROM activities a "
                   "LEFT JOIN snapshots s ON s.activity_id = a.id GROUP BY a.id ORDER BY a.id"),
              (std::vector<std::string>{
                  "Editor|done|1|0|0", "Browser|skipped|1|0|0", "Meeting|done|1|1|0",
                  "Note|done|1|1|0", "Voice note|done|1|1|0", "Acme CRM|done|1|1|0",
                  "Viewer|done|1|1|0", "Editor|pending|1|1|0", "Editor|urgent|1|1|0",
                  "Editor|failed|1|1|0", "Editor|kept_local|1|1|0", "Editor|done|1|1|1"}));
}

TEST_F(Retention, APictureThatCannotBeDeletedKeepsItsPath) {
    const fs::path kept = dir_ / "shots" / "locked" / "kept.jpg";
    std::ofstream(kept) << "jpeg";
    item("Editor", 60, "pending", kept);
    if (!forbid_delete(kept)) GTEST_SKIP() << "this file system cannot refuse a deletion";
    EXPECT_FALSE(sweep());
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(text("SELECT image FROM snapshots"), kept.string());  // tried again at the next sweep
    allow_delete(kept);
    EXPECT_FALSE(sweep(kNow + kDayMs));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(text("SELECT COALESCE(image, 'NULL') FROM snapshots"), "NULL");
}

TEST_F(Retention, OncePerDayAndOffAtZeroDays) {
    item("Editor", 60, "done");
    item("Editor", 80, "done");
    EXPECT_TRUE(sweep());
    item("Editor", 61, "done");
    EXPECT_FALSE(sweep(kNow + kDayMs - 1));  // within the day: nothing
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 2);
    EXPECT_TRUE(sweep(kNow + kDayMs));
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 1);

    for (int64_t days : {0, -5}) {
        base::lock(settings_)->rawRetentionDays = days;
        item("Editor", 10, "done");
        EXPECT_FALSE(sweep(kNow + 10 * kDayMs));
        EXPECT_EQ(*base::lock(last_sweep_), kNow + kDayMs);  // turned off: not even recorded
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 3);
}

// A last sweep ahead of the clock (it was set back, or the sweep ran while it was ahead) does not
// hold the next one until the clock passes that time again.
TEST_F(Retention, AClockSetBackMakesTheSweepDueAtOnce) {
    struct Case {
        const char* what;
        int64_t at;
        bool due;
    };
    for (const Case& c : {Case{"a day later", kNow + kDayMs, true},
                          Case{"within the day", kNow + kDayMs - 1, false},
                          Case{"a minute back", kNow - 60'000, true},
                          Case{"two days back", kNow - 2 * kDayMs, true}}) {
        *base::lock(last_sweep_) = kNow;
        item("Editor", 10, "done");
        EXPECT_EQ(sweep(c.at), c.due) << c.what;
        EXPECT_EQ(*base::lock(last_sweep_), c.due ? c.at : kNow) << c.what;
        EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), c.due ? 0 : 1) << c.what;
        exec("DELETE FROM snapshots; DELETE FROM activities");
    }
}

TEST(RetentionSources, SparedNames) {
    const std::vector<std::string> connectors = {"Acme CRM", "Wiki"};
    EXPECT_EQ(spared_sources(connectors),
              (std::vector<std::string>{"Meeting", "Note", "Voice note", "Acme CRM", "Wiki"}));
}

}  // namespace
}  // namespace kv::capture
