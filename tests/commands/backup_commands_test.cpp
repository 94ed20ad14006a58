// The backup commands, called through the dispatcher as the front end calls them, over a real
// encrypted store with its key and the backup passphrase in a keyring held in memory.
#include "commands/backup_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backup/backup_folder.h"
#include "backup/backup_support.h"
#include "backup/restore.h"
#include "backup/sealed_format.h"
#include "bridge/command_caller.h"
#include "engine/backup_job.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "vault/db_key.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandCaller;
using Json = nlohmann::json;

class BackupCommands : public ::testing::Test {
  protected:
    BackupCommands() {
        engine::forget_backup_failure();
        env_.set("HOME", home_.path().string()).set("XDG_CONFIG_HOME", (home_ / "config").string());
        env_.set("XDG_DOCUMENTS_DIR", std::nullopt);
        base::lock(state_.settings)->backupFolder = folder().string();
    }
    fs::path folder() const { return home_ / "backups"; }
    fs::path data() const { return state_.db_path.parent_path(); }
    std::optional<std::string> stored_passphrase() {
        auto entries = program_.memory_keyring().entries();
        auto found = entries.find(std::string(vault::kBackupEntry));
        if (found == entries.end()) return std::nullopt;
        return found->second;
    }
    std::string status() { return program_.call("backup_status"); }
    std::string path_answer(const fs::path& path) { return "ok: " + Json(path.string()).dump(); }
    std::vector<uint8_t> database_key() {
        return vault::key_bytes(
                   *vault::read(program_.memory_keyring(), vault::kDatabaseKeyEntry).value())
            .value();
    }

    testing::TempDir home_;
    testing::ScopedEnv env_;
    CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
};

TEST_F(BackupCommands, TheStatusAnswersItsKeysInOrder) {
    EXPECT_EQ(status(),
              R"(ok: {"enabled":false,"folder":)" + Json(folder().string()).dump() +
                  R"(,"lastBackupAt":0,"latestFile":null,"hasPassphrase":false,"detail":""})");
    // A blank folder setting means the default folder.
    base::lock(state_.settings)->backupFolder = " \t ";
    auto answer = Json::parse(status().substr(4));
    EXPECT_EQ(answer["folder"], (home_ / "Documents" / "Kovalune Backups").string());
    EXPECT_TRUE(answer["latestFile"].is_null()) << "a folder that does not exist has no backup";
}

TEST_F(BackupCommands, APassphraseNeedsEightCharactersAndIsKeptAsTyped) {
    struct Case {
        const char* what;
        std::string passphrase;
        bool accepted;
    };
    for (const Case& c :
         {Case{"seven letters", "1234567", false},
          Case{"seven multi-byte", "密码密码密码密", false},
          Case{"eight multi-byte", "密码密码密码密码", true},
          Case{"eight spaces", "        ", true}, Case{"outer spaces", " secret 1 ", true}}) {
        (void)program_.call("disable_backups");
        std::string answer = program_.call("set_backup_passphrase", {{"passphrase", c.passphrase}});
        if (!c.accepted) {
            EXPECT_EQ(answer, "error: Use at least 8 characters") << c.what;
            EXPECT_EQ(stored_passphrase(), std::nullopt) << c.what;
            EXPECT_FALSE(base::lock(state_.settings)->backupEnabled) << c.what;
            continue;
        }
        EXPECT_EQ(answer, path_answer(folder())) << c.what;
        EXPECT_EQ(stored_passphrase(), c.passphrase) << c.what;
        EXPECT_TRUE(base::lock(state_.settings)->backupEnabled) << c.what;
        EXPECT_TRUE(base::lock(state_.store)->load_settings().backupEnabled) << c.what;
        EXPECT_TRUE(state_.engine_wake->exchange(false)) << c.what;
        EXPECT_TRUE(Json::parse(status().substr(4))["hasPassphrase"]) << c.what;
    }
    program_.memory_keyring().fail_writes("the keyring is locked");
    EXPECT_EQ(program_.call("set_backup_passphrase", {{"passphrase", "long enough"}}),
              "error: could not store the key in the keyring (status the keyring is locked)");
}

TEST_F(BackupCommands, AFullCycleBacksUpWithThePassphraseAsTypedAndNeverShowsIt) {
    testing::LogCapture log;
    EXPECT_EQ(program_.call("backup_now"), "error: No backup passphrase is set");
    ASSERT_EQ(program_.call("set_backup_passphrase", {{"passphrase", " secret 1 "}}),
              path_answer(folder()));

    const std::string written =
        program_.call("backup_now", Json::object(), std::chrono::seconds(30));
    ASSERT_TRUE(written.starts_with("ok: ")) << written;
    const fs::path file = Json::parse(written.substr(4)).get<std::string>();
    EXPECT_EQ(file.parent_path(), folder());
    auto shown = Json::parse(status().substr(4));
    EXPECT_EQ(shown["latestFile"], file.string());
    EXPECT_TRUE(shown["enabled"]);
    EXPECT_TRUE(shown["hasPassphrase"]);
    EXPECT_GT(shown["lastBackupAt"].get<int64_t>(), 0);
    EXPECT_EQ(shown["detail"], "");

    testing::TempDir out;
    EXPECT_FALSE(backup::restore_from_file(file, "secret 1", out / "a.db"));
    EXPECT_TRUE(backup::restore_from_file(file, " secret 1 ", out / "b.db"));

    // Turned off twice: the passphrase is gone, the file stays.
    EXPECT_EQ(program_.call("disable_backups"), "ok: null");
    EXPECT_EQ(program_.call("disable_backups"), "ok: null");
    EXPECT_EQ(stored_passphrase(), std::nullopt);
    shown = Json::parse(status().substr(4));
    EXPECT_FALSE(shown["enabled"]);
    EXPECT_FALSE(shown["hasPassphrase"]);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(program_.call("backup_now"), "error: No backup passphrase is set");

    for (const auto& message : log.messages())
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST_F(BackupCommands, ARestoreThatCannotGoOnChangesNothing) {
    ASSERT_TRUE(base::lock(state_.store)->set_setting("marker", "current"));
    testing::plain_database(home_ / "plain.db", {"from the backup"});
    const auto plain = testing::read_bytes(home_ / "plain.db");
    testing::write_bytes(home_ / "good.kvault", backup::encrypt(plain, "the passphrase").value());
    testing::write_bytes(home_ / "notes.kvault",
                         backup::encrypt(testing::bytes_of("notes"), "the passphrase").value());
    testing::write_bytes(home_ / "plain.kvault", plain);
    struct Case {
        const char* what;
        std::string file;
        std::string passphrase;
        std::string expected;
    };
    for (const Case& c : {Case{"a wrong passphrase", "good.kvault", "the passphrase ",
                               "error: wrong passphrase, or the file is damaged"},
                          Case{"a sealed non-database", "notes.kvault", "the passphrase",
                               "error: the backup does not contain a database"},
                          Case{"a plain database", "plain.kvault", "the passphrase",
                               "error: not a Kovalune backup file"},
                          Case{"no such file", "missing.kvault", "the passphrase",
                               "error: No such file or directory"}}) {
        EXPECT_EQ(program_.call("restore_backup", {{"path", (home_ / c.file).string()},
                                                   {"passphrase", c.passphrase}}),
                  c.expected)
            << c.what;
        EXPECT_FALSE(fs::exists(data() / "db.restored")) << c.what;
    }
    EXPECT_EQ(base::lock(state_.store)->setting("marker").value(), "current");
    EXPECT_FALSE(program_.host().restart_requested());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(
        std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("db."); }), 0);
}

TEST_F(BackupCommands, ARestoreSwapsTheBackupInEncryptedAndRestarts) {
    testing::LogCapture log;
    ASSERT_TRUE(base::lock(state_.store)->set_setting("marker", "current"));
    testing::plain_database(home_ / "plain.db", {"from the backup"});
    testing::write_bytes(
        home_ / "good.kvault",
        backup::encrypt(testing::read_bytes(home_ / "plain.db"), " the passphrase ").value());

    EXPECT_EQ(program_.call("restore_backup", {{"path", (home_ / "good.kvault").string()},
                                               {"passphrase", " the passphrase "}}),
              "(no answer)");
    EXPECT_TRUE(program_.host().restart_requested());
    EXPECT_FALSE(fs::exists(data() / "db.restored"));
    EXPECT_FALSE(vault::is_plain_sqlite(data() / "memory.db"));
    EXPECT_EQ(testing::table_texts(data() / "memory.db", database_key()), "from the backup");
    std::optional<fs::path> before;
    for (const auto& entry : fs::directory_iterator(data()))
        if (entry.path().filename().string().starts_with("db.before-restore-"))
            before = entry.path();
    ASSERT_TRUE(before);
    auto previous = store::Connection::open(*before).value();
    ASSERT_TRUE(previous.key(database_key()));
    EXPECT_EQ(previous.query_text("SELECT value FROM settings WHERE key = 'marker'").value(),
              "current");

    const auto swapped = log.matching("restore: swapped in ");
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_EQ(swapped[0], "restore: swapped in " + (home_ / "good.kvault").string() +
                              " (previous kept as " + before->string() + ")");
    for (const auto& message : log.messages())
        EXPECT_EQ(message.find("passphrase"), std::string::npos) << message;
}

}  // namespace
}  // namespace kv::commands
