// Writing one backup of a real encrypted store: the file it leaves, where its plain export
// lives (watched with inotify while the backup runs), its failures, and a writer killed with
// SIGKILL in the middle of its write.
#include "backup/write_backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/backup_leftovers.h"
#include "backup/backup_folder.h"
#include "backup/backup_support.h"
#include "backup/restore.h"
#include "backup/sealed_format.h"
#include "base/clock.h"
#include "support/store_fixture.h"
#include "vault/db_key.h"

namespace kv::backup {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPass = "a backup passphrase";
const std::string kSqliteHeader("SQLite format 3\0", 16);

// Watches folders with inotify on a thread of its own and opens every file as soon as it is
// created, so that what the file held and its mode can be read at the end even when it was
// deleted or renamed meanwhile.
class CreatedFiles {
  public:
    struct Seen {
        std::string head;  // the first 16 bytes at the end
        fs::perms mode;
        bool named;   // whether the file still had a name at the end
        bool opened;  // false when it was renamed or removed before the watch could open it
    };
    explicit CreatedFiles(const std::vector<fs::path>& folders)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& folder : folders)
            folders_[::inotify_add_watch(fd_, folder.c_str(), IN_CREATE)] = folder;
        thread_ = std::thread([this] { run(); });
    }
    ~CreatedFiles() {
        stop();
        for (auto& [path, fd] : opened_)
            if (fd >= 0) ::close(fd);
        ::close(fd_);
    }
    // Stops watching and answers every file seen, by path.
    std::map<std::string, Seen> seen() {
        stop();
        std::map<std::string, Seen> out;
        for (auto& [path, fd] : opened_) {
            if (fd < 0) {
                out.try_emplace(path, Seen{{}, {}, false, false});
                continue;
            }
            char head[16] = {};
            const ssize_t n = ::pread(fd, head, sizeof head, 0);
            struct stat info {};
            ::fstat(fd, &info);
            out[path] = Seen{std::string(head, static_cast<size_t>(std::max<ssize_t>(n, 0))),
                             static_cast<fs::perms>(info.st_mode) & fs::perms::all,
                             info.st_nlink > 0, true};
        }
        return out;
    }

  private:
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Every event already queued when the watch is stopped is still read: the last pass
    // starts after the stop was asked for.
    void run() {
        for (bool last = false; !last;) {
            last = stop_;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, last ? 0 : 10) > 0) read_events();
        }
    }
    void read_events() {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    const fs::path file = folders_[event->wd] / event->name;
                    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                    opened_.emplace_back(file.string(), fd);  // -1: renamed or removed first
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::map<int, fs::path> folders_;
    std::atomic<bool> stop_{false};
    std::vector<std::pair<std::string, int>> opened_;  // the watch thread's until it stops
    std::thread thread_;
};

class WriteBackup : public testing::StoreTest {
  protected:
    fs::path data() const { return dir_.path(); }
    fs::path folder() const { return backups_.path() / "Kovalune Backups"; }
    Result<fs::path> write(std::string_view stamp = "20240305-1405") {
        return write_backup(store().db(), folder(), kPass, stamp, data());
    }
    testing::TempDir backups_;
};

TEST_F(WriteBackup, TheBackupHoldsTheWholeDatabaseAndNoPlainByteTouchesTheBackupFolder) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('before'), ('the backup')");
    fs::create_directories(folder());
    CreatedFiles watch({folder(), data()});
    const Result<fs::path> written = write();
    const auto seen = watch.seen();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder() / "kovalune-20240305-1405.kvault");

    // The plain export never had a name, in the data folder or the backup folder; the backup
    // was written beside its name, sealed, then renamed. Where the file system cannot make a
    // file without a name, the export is a file whose name is removed while it is still
    // empty; the watch may hold it open, so plain bytes count only in a file still named.
    const std::string partial = (folder() / ".kovalune-backup.partial").string();
    EXPECT_FALSE(seen.contains((data() / ".kovalune-export.tmp").string()));
    ASSERT_TRUE(seen.contains(partial));
    if (seen.at(partial).opened) {
        EXPECT_EQ(seen.at(partial).head.substr(0, 5), "KVLT1");
    }
    for (const auto& [path, file] : seen) {
        if (!file.opened) continue;
        if (file.named) {
            EXPECT_NE(file.head, kSqliteHeader) << path;
        } else {
            EXPECT_EQ(fs::path(path).parent_path(), data()) << path;
        }
    }
    EXPECT_FALSE(fs::exists(data() / ".kovalune-export.tmp"));
    EXPECT_FALSE(fs::exists(folder() / ".kovalune-backup.partial"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{*written});

    ASSERT_TRUE(restore_from_file(*written, kPass, backups_ / "opened.db"));
    EXPECT_EQ(testing::table_texts(backups_ / "opened.db"), "before,the backup");
}

TEST_F(WriteBackup, TheFolderIsMadeAndALeftOverPartialFileIsReplacedWithoutCounting) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('one')");
    ASSERT_TRUE(write("20240301-0900"));  // makes the folder and its parents
    testing::write_bytes(folder() / ".kovalune-backup.partial",
                         testing::bytes_of("KVLT1 cut short"));
    EXPECT_EQ(backup_files(folder()).size(), 1u);
    ASSERT_TRUE(write("20240301-0900"));  // the same minute: the file is replaced
    EXPECT_EQ(backup_files(folder()),
              std::vector<fs::path>{folder() / "kovalune-20240301-0900.kvault"});
    EXPECT_FALSE(fs::exists(folder() / ".kovalune-backup.partial"));
}

TEST_F(WriteBackup, SevenBackupsWrittenWhileTheClockRanAheadGiveWayToThreeMadeNow) {
    exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('now')");
    fs::create_directories(folder());
    // Written while the clock ran a month ahead: later names and later times than any made now.
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::days(30);
    for (int day = 1; day <= 7; ++day) {
        const fs::path old = folder() / fmt::format("kovalune-209901{:02}-0900.kvault", day);
        testing::write_bytes(old, testing::bytes_of("KVLT1 older data"));
        fs::last_write_time(old, ahead + std::chrono::hours(day));
    }
    const std::vector<std::string> stamps = {"20240305-1405", "20240306-1405", "20240307-1405"};
    std::vector<fs::path> made;
    for (const std::string& stamp : stamps) {
        auto written = write(stamp);
        ASSERT_TRUE(written) << written.error();
        made.push_back(*written);
        // A second apart, as the days between backups are; the file times order them.
        fs::last_write_time(
            *written, fs::file_time_type::clock::now() -
                          std::chrono::seconds(static_cast<int64_t>(stamps.size() - made.size())));
    }
    const auto kept = backup_files(folder());
    EXPECT_EQ(kept.size(), kBackupsKept);
    for (const fs::path& path : made)
        EXPECT_TRUE(fs::exists(path)) << path << " was pruned for a file written ahead of it";
    for (int day = 1; day <= 3; ++day)
        EXPECT_FALSE(fs::exists(folder() / fmt::format("kovalune-209901{:02}-0900.kvault", day)));

    const auto latest = latest_backup(folder(), base::now_ms());
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->path, made.back());
}

TEST_F(WriteBackup, FailuresGiveTheirTextAndLeaveNoExport) {
    testing::write_bytes(backups_ / "a file", testing::bytes_of("x"));
    auto cannot_make =
        write_backup(store().db(), backups_ / "a file" / "backups", kPass, "20240301-0900", data());
    EXPECT_EQ(cannot_make.error(), "Not a directory");

    auto no_data_folder =
        write_backup(store().db(), folder(), kPass, "20240301-0900", data() / "missing");
    EXPECT_EQ(no_data_folder.error(), "export failed: No such file or directory");
    EXPECT_FALSE(fs::exists(data() / ".kovalune-export.tmp"));
    EXPECT_TRUE(backup_files(folder()).empty());
}

// A writer killed while it writes its backup: the earlier backups stay whole, the cut file
// never counts as a backup (start-up removes it), and no plain export is left anywhere.
TEST(WriteBackupCrash, AWriterKilledMidWayLeavesTheEarlierBackupsWhole) {
    testing::TempDir dir;
    const fs::path folder = dir / "backups";
    const fs::path writer = fs::path(KV_BUILD_DIR) / "kv_backup_writer";
    const std::map<std::string, std::optional<std::string>> env{
        {"KV_BACKUP_PASSPHRASE", std::string(kPass)}};
    for (const char* stamp : {"20240301-0900", "20240302-0900"}) {
        testing::Child earlier(
            {writer.string(), (dir / stamp).string(), folder.string(), stamp, "1"}, env,
            dir.path());
        ASSERT_EQ(earlier.wait(std::chrono::seconds(60)), 0) << earlier.output();
    }

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MODIFY), 0);
    testing::Child cut(
        {writer.string(), (dir / "cut").string(), folder.string(), "20240303-0900", "48"}, env,
        dir.path());
    // Killed at the first piece written into the partial file.
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << cut.output();
    ::kill(cut.pid(), SIGKILL);
    EXPECT_EQ(cut.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    ::close(watch);

    EXPECT_TRUE(fs::exists(folder / ".kovalune-backup.partial"));
    EXPECT_FALSE(fs::exists(folder / "kovalune-20240303-0900.kvault"));
    EXPECT_EQ(backup_files(folder).size(), 2u);
    ASSERT_TRUE(latest_backup(folder, base::now_ms()));
    EXPECT_EQ(latest_backup(folder, base::now_ms())->path,
              folder / "kovalune-20240302-0900.kvault");
    for (const char* name : {"kovalune-20240301-0900.kvault", "kovalune-20240302-0900.kvault"})
        EXPECT_TRUE(restore_from_file(folder / name, kPass, dir / "opened.db")) << name;

    for (const auto& entry : fs::directory_iterator(dir / "cut"))
        EXPECT_FALSE(vault::is_plain_sqlite(entry.path())) << entry.path();
    EXPECT_FALSE(fs::exists(dir / "cut" / ".kovalune-export.tmp"));
    app::remove_plain_backup_leftovers(dir / "cut");
    app::remove_partial_backup(folder);
    EXPECT_FALSE(fs::exists(folder / ".kovalune-backup.partial"));
    EXPECT_EQ(backup_files(folder).size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "cut" / "memory.db"));
}

}  // namespace
}  // namespace kv::backup
