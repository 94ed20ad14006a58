// The backup job and its daily schedule over a real encrypted store, with the passphrase in a
// keyring held in memory and the time given by the test (the local time zone set through TZ).
#include "engine/backup_job.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "backup/backup_folder.h"
#include "backup/restore.h"
#include "engine/engine_state.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
// 2024-03-05 14:05:42 in Berlin (13:05:42 UTC).
constexpr int64_t kAt1405 = 1'709'643'942'000;
constexpr std::string_view kPass = " secret 1 ";

using kv::testing::names_in;

class BackupJob : public ::testing::Test {
  protected:
    BackupJob() {
        forget_backup_failure();
        env_.set("TZ", "Europe/Berlin");
        auto settings = base::lock(state().settings);
        settings->backupEnabled = true;
        settings->backupFolder = "  " + folder().string() + " ";
    }
    ~BackupJob() override { forget_backup_failure(); }

    state::AppState& state() { return engine_.state(); }
    fs::path folder() const { return backups_ / "Kovalune Backups"; }
    void store_passphrase() {
        ASSERT_TRUE(vault::set(engine_.keyring, vault::kBackupEntry, kPass));
    }
    std::string detail() { return engine_.status().backup_detail; }
    int64_t last_backup_at() { return base::lock(state().settings)->lastBackupAt; }
    int64_t saved_last_backup_at() {
        return base::lock(state().store)->load_settings().lastBackupAt;
    }

    testing::ScopedEnv env_;
    testing::EngineState engine_;
    testing::TempDir backups_;
};

TEST_F(BackupJob, ARunWritesTheFileNamedForItsLocalTimeAndRecordsIt) {
    store_passphrase();
    testing::LogCapture log;
    auto written = run_backup(state(), engine_.keyring, kAt1405);
    ASSERT_TRUE(written) << written.error();
    const fs::path file = folder() / "kovalune-20240305-1405.kvault";
    EXPECT_EQ(*written, file.string());
    EXPECT_EQ(last_backup_at(), kAt1405);
    EXPECT_EQ(saved_last_backup_at(), kAt1405);
    EXPECT_EQ(detail(), "");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"backup: wrote " + file.string()});
    // Sealed with the passphrase as typed, its outer spaces too.
    testing::TempDir out;
    EXPECT_EQ(backup::restore_from_file(file, "secret 1", out / "a.db").error(),
              "wrong passphrase, or the file is damaged");
    EXPECT_TRUE(backup::restore_from_file(file, kPass, out / "b.db"));
}

TEST_F(BackupJob, ABackupIsDueADayAfterTheLastOne) {
    store_passphrase();
    struct Case {
        const char* what;
        bool enabled;
        int64_t since_last;
        bool runs;
    };
    for (const Case& c : {Case{"exactly a day", true, kDay, true},
                          Case{"a millisecond less", true, kDay - 1, false},
                          // The clock was set back, or the last one was made while it ran ahead.
                          Case{"a minute ahead of the clock", true, -60'000, true},
                          Case{"two days ahead of the clock", true, -2 * kDay, true},
                          Case{"never, but backups are off", false, kAt1405, false}}) {
        {
            auto settings = base::lock(state().settings);
            settings->backupEnabled = c.enabled;
            settings->lastBackupAt = kAt1405 - c.since_last;
        }
        fs::remove_all(folder());
        EXPECT_EQ(backup_if_due(state(), engine_.keyring, kAt1405), c.runs) << c.what;
        EXPECT_EQ(fs::exists(folder() / "kovalune-20240305-1405.kvault"), c.runs) << c.what;
    }
}

// The folder keeps the seven newest backups by the time they were written, the run's own among
// them: backups written while the clock ran ahead carry later names and later times.
TEST_F(BackupJob, ARunKeepsTheSevenNewestBackupsAndTheOneItMade) {
    store_passphrase();
    const auto now = fs::file_time_type::clock::now();
    auto dated = [](int day) { return fmt::format("kovalune-202403{:02}-1405.kvault", day); };
    const std::string run = dated(5);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> others;  // name, hours from now written
        std::vector<std::string> left;                    // besides the run's
    };
    const std::vector<Case> cases = {
        // 2024-02-25 to 2024-03-04, a day apart, and a file that is no backup.
        {"nine earlier days",
         {{"kovalune-20240225-1405.kvault", -216},
          {"kovalune-20240226-1405.kvault", -192},
          {"kovalune-20240227-1405.kvault", -168},
          {"kovalune-20240228-1405.kvault", -144},
          {"kovalune-20240229-1405.kvault", -120},
          {"kovalune-20240301-1405.kvault", -96},
          {"kovalune-20240302-1405.kvault", -72},
          {"kovalune-20240303-1405.kvault", -48},
          {"kovalune-20240304-1405.kvault", -24},
          {"OLD.KVAULT", -300}},
         {"OLD.KVAULT", "kovalune-20240228-1405.kvault", "kovalune-20240229-1405.kvault",
          "kovalune-20240301-1405.kvault", "kovalune-20240302-1405.kvault",
          "kovalune-20240303-1405.kvault", "kovalune-20240304-1405.kvault"}},
        {"eight with future names, written while the clock ran ahead",
         {{dated(6), 6},
          {dated(7), 12},
          {dated(8), 18},
          {dated(9), 24},
          {dated(10), 30},
          {dated(11), 36},
          {dated(12), 42},
          {dated(13), 48}},
         {dated(8), dated(9), dated(10), dated(11), dated(12), dated(13)}},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto& [name, hours] : c.others) {
            std::ofstream(folder() / name) << "x";
            fs::last_write_time(folder() / name, now + std::chrono::hours(hours));
        }
        auto written = run_backup(state(), engine_.keyring, kAt1405);
        ASSERT_TRUE(written) << c.what << ": " << written.error();
        EXPECT_EQ(*written, (folder() / run).string()) << c.what;
        EXPECT_TRUE(fs::is_regular_file(*written)) << c.what << ": the answer names a file";
        std::vector<std::string> left = c.left;
        left.push_back(run);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(folder()), left) << c.what;
    }
}

TEST_F(BackupJob, WithoutAPassphraseNothingHappensAndTheLoopGoesOn) {
    base::lock(state().engine_status)->backup_detail = "failed: an older failure";
    testing::LogCapture log;
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(backup_if_due(state(), engine_.keyring, kAt1405 + pass * 30'000));
        EXPECT_EQ(run_backup(state(), engine_.keyring, kAt1405).error(),
                  "No backup passphrase is set");
    }
    engine_.keyring.fail_reads("the keyring is locked");
    EXPECT_EQ(run_backup(state(), engine_.keyring, kAt1405).error(), "No backup passphrase is set");
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(detail(), "failed: an older failure");
    EXPECT_EQ(last_backup_at(), 0);
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(BackupJob, AFolderThatCannotBeWrittenIsTriedOnceAnHour) {
    store_passphrase();
    // Tests may run as root, whom a read-only mode does not stop: the folder's place is a file.
    std::ofstream(backups_ / "a file") << "x";
    base::lock(state().settings)->backupFolder = (backups_ / "a file" / "backups").string();
    testing::LogCapture log;

    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405));
    EXPECT_EQ(detail(), "failed: Not a directory");
    for (int64_t later : {int64_t{30'000}, kHour - 1})
        EXPECT_FALSE(backup_if_due(state(), engine_.keyring, kAt1405 + later)) << later;
    // A run on request is not held back.
    EXPECT_EQ(run_backup(state(), engine_.keyring, kAt1405 + 60'000).error(), "Not a directory");
    EXPECT_FALSE(backup_if_due(state(), engine_.keyring, kAt1405 + kHour));
    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405 + 60'000 + kHour));
    EXPECT_EQ(last_backup_at(), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>(3, "backup: Not a directory"));
    for (const auto& message : log.messages()) EXPECT_EQ(message.find("secret"), std::string::npos);

    // Once the folder can be written the next due check backs up and the hold is gone.
    base::lock(state().settings)->backupFolder = folder().string();
    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405 + 60'000 + 2 * kHour));
    EXPECT_EQ(detail(), "");
    EXPECT_EQ(backup::backup_files(folder()).size(), 1u);
}

// A failure while the clock ran two days ahead holds the schedule for an hour of that clock, not
// for two days and an hour once the clock is put right.
TEST_F(BackupJob, AFailureAheadOfTheClockDoesNotHoldTheScheduleOnceItIsPutRight) {
    store_passphrase();
    std::ofstream(backups_ / "a file") << "x";
    base::lock(state().settings)->backupFolder = (backups_ / "a file" / "backups").string();
    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405 + 2 * kDay));
    EXPECT_FALSE(backup_if_due(state(), engine_.keyring, kAt1405 + 2 * kDay + 60'000));
    base::lock(state().settings)->backupFolder = folder().string();
    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405));
    EXPECT_TRUE(fs::exists(folder() / "kovalune-20240305-1405.kvault"));
    EXPECT_EQ(last_backup_at(), kAt1405);
}

// On a full disk every run fails, on request and on schedule alike, and says so in the status;
// the log says it once, not at every hourly try. Other failures are still logged each time.
TEST_F(BackupJob, AFullDiskIsLoggedOnceHoweverOftenTheRunsFail) {
    store_passphrase();
    testing::FullDisk full;
    if (!full.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << full.why();
    store::forget_damage();  // the kinds whose lack of space was logged
    base::lock(state().settings)->backupFolder = full.path().string();
    testing::LogCapture log;
    // The disk named is the backup folder's: the plain copy was made on the data folder's.
    const std::string full_disk = fmt::format(store::kDiskFull, full.path().string());

    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405));
    EXPECT_EQ(detail(), "failed: " + full_disk);
    EXPECT_EQ(run_backup(state(), engine_.keyring, kAt1405 + 60'000).error(), full_disk);
    EXPECT_TRUE(backup_if_due(state(), engine_.keyring, kAt1405 + 2 * kHour));
    EXPECT_EQ(detail(), "failed: " + full_disk);
    EXPECT_EQ(last_backup_at(), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"backup: " + full_disk});
    // Nothing of the partial file is left on the full disk.
    EXPECT_EQ(names_in(full.path()), std::vector<std::string>{});

    // A failure of another sort is logged as before.
    std::ofstream(backups_ / "a file") << "x";
    base::lock(state().settings)->backupFolder = (backups_ / "a file" / "backups").string();
    EXPECT_FALSE(run_backup(state(), engine_.keyring, kAt1405 + 3 * kHour));
    EXPECT_FALSE(run_backup(state(), engine_.keyring, kAt1405 + 4 * kHour));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"backup: " + full_disk, "backup: Not a directory",
                                        "backup: Not a directory"}));
    store::forget_damage();
}

}  // namespace
}  // namespace kv::engine
