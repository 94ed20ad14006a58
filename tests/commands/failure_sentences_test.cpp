// What the user is told when the machine refuses: a disk that is full, a data folder that cannot
// be written, a keyring that stays locked, damage that the backup meets. Over real files: the
// database on a file system of its own (a tmpfs, filled up or made read-only), a real encrypted
// store, the commands called through the dispatcher as the front end calls them.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "bridge/command_caller.h"
#include "commands/status_commands.h"
#include "engine/backup_job.h"
#include "engine/database_health.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "support/damaged_page.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "vault/db_key.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandCaller;
using Json = nlohmann::json;

// A tmpfs mounted on `dir` for the life of the object (mounting needs root; `mounted()` is
// false elsewhere and the test skips).
class OwnFileSystem {
  public:
    explicit OwnFileSystem(fs::path dir) : dir_(std::move(dir)) {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700") ==
            0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~OwnFileSystem() {
        if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);
    }
    OwnFileSystem(const OwnFileSystem&) = delete;
    OwnFileSystem& operator=(const OwnFileSystem&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }

    // Writes a file until the file system has no byte left.
    void fill() const {
        std::FILE* file = std::fopen((dir_ / "filler").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::setvbuf(file, nullptr, _IONBF, 0);
        const std::string block(1 << 20, 'x');
        for (size_t size : {size_t{1} << 20, size_t{4096}, size_t{1}})
            while (std::fwrite(block.data(), 1, size, file) == size) {
            }
        std::fclose(file);
    }
    void free_space() const { fs::remove(dir_ / "filler"); }
    [[nodiscard]] bool make_read_only() const {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path dir_;
    bool mounted_ = false;
    std::string why_;
};

class FailureSentences : public ::testing::Test {
  protected:
    FailureSentences() {
        store::forget_damage();
        engine::forget_backup_failure();
        base::lock(state().settings)->backupFolder = backups_.path().string();
        EXPECT_TRUE(vault::set(program_.memory_keyring(), vault::kBackupEntry, "the passphrase"));
    }
    ~FailureSentences() override {
        store::forget_damage();
        engine::forget_backup_failure();
        testing::reset_shell_values();
    }
    state::AppState& state() { return *state_; }
    std::string db() { return state().db_path.string(); }

    testing::TempDir backups_;
    CommandCaller program_;
    OwnFileSystem disk_{program_.data_dir()};  // before the database is made in it
    state::AppState* state_ = &program_.manage_state();
};

TEST_F(FailureSentences, AFullDiskIsNamedAndNothingIsLost) {
    if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a file system: " << disk_.why();
    ASSERT_TRUE(program_.call("add_note", {{"text", "The zebra crossing plan"}}).starts_with("ok"));
    const std::string page = program_.call("get_settings");
    ASSERT_TRUE(page.starts_with("ok: ")) << page;
    Json settings = Json::parse(page.substr(4));
    settings["displayName"] = "Asha";
    ASSERT_TRUE(base::lock(state().store)->db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    disk_.fill();

    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"add_note", {{"text", "Another note"}}},
        {"update_settings", {{"settings", settings}}},
        {"forget_term", {{"term", "zebra"}}},
        {"backup_now", Json::object()},
    };
    const std::string told = "error: " + fmt::format(store::kDiskFull, db());
    for (const Case& c : cases) EXPECT_EQ(program_.call(c.command, c.args), told) << c.command;
    EXPECT_EQ(store::damage_report(), std::nullopt) << "a full disk is no damage";

    // Once space is freed, the same writes go through.
    disk_.free_space();
    EXPECT_TRUE(program_.call("add_note", {{"text", "Another note"}}).starts_with("ok"));
    EXPECT_TRUE(program_.call("forget_term", {{"term", "zebra"}}).starts_with("ok"));
}

// A restore writes the backup's database beside the current one: on a full disk it is told as
// the other writes are, and the current memory stays as it was.
TEST_F(FailureSentences, ARestoreOnAFullDiskNamesItAndLosesNothing) {
    if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a file system: " << disk_.why();
    ASSERT_TRUE(program_.call("add_note", {{"text", "The zebra crossing plan"}}).starts_with("ok"));
    const std::string written =
        program_.call("backup_now", Json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(written.starts_with("ok: ")) << written;
    const std::string file = Json::parse(written.substr(4)).get<std::string>();
    ASSERT_TRUE(base::lock(state().store)->db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    disk_.fill();

    EXPECT_EQ(program_.call("restore_backup", {{"path", file}, {"passphrase", "the passphrase"}},
                            std::chrono::seconds(30)),
              "error: " + fmt::format(store::kDiskFull, db()));
    EXPECT_FALSE(program_.host().restart_requested());
    disk_.free_space();
    EXPECT_NE(program_.call("search", {{"query", "zebra"}}).find("zebra"), std::string::npos);
}

TEST_F(FailureSentences, AScanAndADiagnosticsBundleOnAFullDiskNameItAndLoseNothing) {
    if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a file system: " << disk_.why();
    const fs::path scan = backups_ / "receipt.png";
    std::ofstream(scan) << std::string(200'000, 'p');
    ASSERT_TRUE(program_.call("add_note", {{"text", "Before the disk filled"}}).starts_with("ok"));
    const fs::path scans = program_.data_dir() / "scans";
    fs::create_directories(scans);
    disk_.fill();

    const std::string imported = program_.call("import_scans", {{"paths", {scan.string()}}});
    ASSERT_TRUE(imported.starts_with("ok: ")) << imported;
    const Json results = Json::parse(imported.substr(4));
    ASSERT_EQ(results.size(), 1u) << imported;
    EXPECT_EQ(results[0].value("error", ""),
              "Could not copy it in: " + fmt::format(store::kDiskFull, scans.string()));
    EXPECT_TRUE(fs::is_empty(scans)) << "a copy cut short is not left";

    const fs::path bundles = bundle_folder(program_.data_dir());
    EXPECT_EQ(program_.call("diagnostics_bundle"),
              "error: " + fmt::format(store::kDiskFull, bundles.string()));
    EXPECT_EQ(store::damage_report(), std::nullopt) << "a full disk is no damage";
}

TEST_F(FailureSentences, DamageThatTheBackupMeetsIsTheDatabasesDamage) {
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->db().exec(testing::kFillerSql));
        ASSERT_TRUE(testing::damage_filler_page(state().db_path, fs::file_size(state().db_path)));
    }
    const std::string sentence = fmt::format(store::kDamagedDatabase, db());
    EXPECT_EQ(program_.call("backup_now"), "error: " + sentence);
    EXPECT_EQ(store::damage_report(), sentence);
    // Writing has stopped, as when the Store itself meets the page.
    EXPECT_EQ(program_.call("add_note", {{"text", "After the damage"}}), "error: " + sentence);
    EXPECT_TRUE(fs::is_empty(backups_.path()));
}

TEST_F(FailureSentences, ABackupAskedOnceTheDamageWasFoundAnswersTheDamageSentence) {
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->db().exec(testing::kFillerSql));
        ASSERT_TRUE(testing::damage_filler_page(state().db_path, fs::file_size(state().db_path)));
    }
    // The Store meets it first (opened anew, as at the next start, it holds none of the
    // pages): writing stops and the status tells it.
    const std::string sentence = fmt::format(store::kDamagedDatabase, db());
    {
        auto store = base::lock(state().store);
        *store =
            store::Store::open(state().db_path.parent_path(), program_.memory_keyring()).value();
        EXPECT_FALSE(store->db().exec("SELECT sum(length(hex(b))) FROM filler"));
    }
    ASSERT_EQ(store::damage_report(), sentence);

    EXPECT_EQ(program_.call("backup_now"), "error: " + sentence);
    EXPECT_EQ(program_.call("add_note", {{"text", "After the damage"}}), "error: " + sentence);
    EXPECT_TRUE(fs::is_empty(backups_.path()));
}

// The start that stops: the sentence says what happened and what to do.
TEST(StartSentences, SayWhatHappenedAndWhatToDo) {
    struct Case {
        const char* name;
        std::function<bool(OwnFileSystem&, platform::MemoryKeyring&)> arrange;
        std::string error;  // {} = the data folder
    };
    const Case cases[] = {
        {"the keyring stays locked",
         [](OwnFileSystem&, platform::MemoryKeyring& keyring) {
             keyring.fail_reads(std::string(platform::kKeyringLocked));
             return true;
         },
         "Kovalune could not read its database key. The keyring is locked: unlock it (your login "
         "password), then open Kovalune again. Nothing was changed."},
        {"a data folder that cannot be written",
         [](OwnFileSystem& disk, platform::MemoryKeyring&) { return disk.make_read_only(); },
         fmt::format(store::kCannotOpenDatabase, "{0}/memory.db",
                     fmt::format(store::kFolderNotWritable, "{0}"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        OwnFileSystem disk(dir.path());
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system: " << disk.why();
        platform::MemoryKeyring keyring;
        {
            auto made = store::Store::open(dir.path(), keyring);
            ASSERT_TRUE(made) << made.error();
        }
        ASSERT_TRUE(c.arrange(disk, keyring));
        auto store = store::Store::open(dir.path(), keyring);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), fmt::format(fmt::runtime(c.error), dir.path().string()));
    }
}

}  // namespace
}  // namespace kv::commands
