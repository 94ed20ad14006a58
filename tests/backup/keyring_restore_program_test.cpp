// Backup and restore in the kovalune program itself, run as a child process with the headless
// host and driven through its calls file, its database key in the suite's real keyring.
// Rows go in and come out through a second process (kv_store_probe) that opens the same
// database with the same key.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "platform/keyring.h"
#include "store/db.h"
#include "support/program_machine.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::Machine;
using Json = nlohmann::ordered_json;

const std::string kProbe = (fs::path(KV_BUILD_DIR) / "kv_store_probe").string();

class KeyringBackupProgram : public ::testing::Test {
  protected:
    // The program with a home folder of its own (the default backup folder is under it).
    std::unique_ptr<Child> launch() { return m_.launch_headless(); }
    // What kv_store_probe answers for the statement on memory.db, one row a line; tried
    // again while the program holds the database for its start.
    std::string probe(const std::string& sql) {
        std::string output;
        const bool answered = eventually(
            [&] {
                Child probe({kProbe, m_.data().string(), sql}, {}, m_.dir.path());
                const bool done = probe.wait(30s) == 0;
                output = probe.output();
                return done;
            },
            30s);
        EXPECT_TRUE(answered) << output;
        return output;
    }
    // The answer to the latest call of `command`, waiting for it to come.
    Json answer(std::string_view command, size_t nth, std::chrono::seconds wait = 30s) {
        Json found;
        eventually(
            [&] {
                size_t seen = 0;
                for (const auto& a : m_.journal_of("answer"))
                    if (a["cmd"] == command && ++seen == nth) found = a;
                return !found.is_null();
            },
            wait);
        return found;
    }
    // How many starts have gone past the database: the shortcuts come after it, so a second
    // process opening the database no longer meets the start's own schema work.
    size_t starts() const {
        auto lines = m_.messages();
        return static_cast<size_t>(
            std::count(lines.begin(), lines.end(), "INFO  recall hotkey: Ctrl+Alt+Space"));
    }

    Machine m_;
};

TEST_F(KeyringBackupProgram, ARestoredBackupIsWhatTheProgramStartsAgainOn) {
    fs::create_directories(m_.dir / "home");
    auto program = launch();
    ASSERT_TRUE(eventually([&] { return starts() == 1; }, 10s)) << program->output();
    probe("INSERT INTO settings(key, value) VALUES ('probe-before', 'kept')");

    m_.call("set_backup_passphrase", {{"passphrase", " secret 1 "}});
    const fs::path folder = m_.dir / "home" / "Documents" / "Kovalune Backups";
    EXPECT_EQ(answer("set_backup_passphrase", 1)["value"], folder.string()) << m_.log();
    m_.call("backup_now");
    const Json written = answer("backup_now", 1);
    ASSERT_EQ(written["ok"], true) << written.dump() << m_.log();
    const std::string backup = written["value"];
    EXPECT_EQ(fs::path(backup).parent_path(), folder);
    probe("INSERT INTO settings(key, value) VALUES ('probe-after', 'later')");

    // Refusals change nothing and the program goes on.
    m_.call("restore_backup", {{"path", backup}, {"passphrase", "secret 1"}});
    EXPECT_EQ(answer("restore_backup", 1)["error"], "wrong passphrase, or the file is damaged");
    m_.call("restore_backup",
            {{"path", (m_.data() / "memory.db").string()}, {"passphrase", " secret 1 "}});
    EXPECT_EQ(answer("restore_backup", 2)["error"], "not a Kovalune backup file");
    EXPECT_FALSE(fs::exists(m_.data() / "db.restored"));

    m_.call("restore_backup", {{"path", backup}, {"passphrase", " secret 1 "}});
    ASSERT_TRUE(eventually([&] { return starts() == 2; }, 30s)) << m_.log() << program->output();
    EXPECT_TRUE(program->running());

    // The program runs on the restored rows, encrypted with the same key.
    EXPECT_EQ(probe("SELECT key FROM settings WHERE key LIKE 'probe-%' ORDER BY key"),
              "probe-before\n");
    EXPECT_FALSE(vault::is_plain_sqlite(m_.data() / "memory.db"));
    EXPECT_FALSE(fs::exists(m_.data() / "db.restored"));
    std::vector<fs::path> before;
    for (const auto& entry : fs::directory_iterator(m_.data()))
        if (entry.path().filename().string().starts_with("db.before-restore-"))
            before.push_back(entry.path());
    ASSERT_EQ(before.size(), 1u);
    {
        auto key = vault::read(platform::system_keyring(), vault::kDatabaseKeyEntry);
        ASSERT_TRUE(key && *key);
        auto previous = store::Connection::open(before[0]).value();
        ASSERT_TRUE(previous.key(vault::key_bytes(**key).value()));
        EXPECT_EQ(previous
                      .query_text("SELECT group_concat(key) FROM (SELECT key FROM settings "
                                  "WHERE key LIKE 'probe-%' ORDER BY key)")
                      .value(),
                  "probe-after,probe-before");
    }

    m_.call("disable_backups");
    EXPECT_EQ(answer("disable_backups", 1)["ok"], true);
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(10s), 0) << program->output();

    const std::string log = m_.log();
    EXPECT_NE(log.find("restore: swapped in " + backup + " (previous kept as " +
                       before[0].string() + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret 1"), std::string::npos) << log;
    EXPECT_EQ(testing::read_text(m_.journal()).find("secret 1"), std::string::npos)
        << "answers never show it";
}

// A backup made by a first run of the program, for restores in later runs.
class KeyringRestoreRestart : public KeyringBackupProgram {
  protected:
    void SetUp() override {
        fs::create_directories(m_.dir / "home");
        auto program = launch();
        ASSERT_TRUE(eventually([&] { return starts() == 1; }, 10s)) << program->output();
        m_.call("set_backup_passphrase", {{"passphrase", kPassphrase}});
        ASSERT_FALSE(answer("set_backup_passphrase", 1).is_null()) << m_.log();
        m_.call("backup_now");
        const Json written = answer("backup_now", 1);
        ASSERT_EQ(written["ok"], true) << written.dump() << m_.log();
        backup_ = written["value"];
        program->signal(SIGTERM);
        ASSERT_EQ(program->wait(10s), 0) << program->output();
    }
    // Starts the program and asks it to restore the backup; answers once the restore has asked
    // for its restart.
    std::unique_ptr<Child> restoring() {
        const size_t before = m_.journal_of("request_restart").size();
        const size_t started = starts();
        auto program = launch();
        EXPECT_TRUE(eventually([&] { return starts() == started + 1; }, 30s)) << m_.log();
        m_.call("restore_backup", {{"path", backup_}, {"passphrase", kPassphrase}});
        EXPECT_TRUE(
            eventually([&] { return m_.journal_of("request_restart").size() == before + 1; }, 30s))
            << m_.log();
        return program;
    }

    static constexpr const char* kPassphrase = "a restore passphrase";
    std::string backup_;
};

TEST_F(KeyringRestoreRestart, SigtermAtTheRestoresRestartEndsTheProgram) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto program = restoring();
        program->signal(SIGTERM);
        // A start that went on would run until killed.
        ASSERT_EQ(program->wait(30s), 0) << m_.log() << program->output();
    }
}

TEST_F(KeyringRestoreRestart, ACopyOfAnotherSessionNeverTakesTheFolderDuringARestore) {
    fs::create_directories(m_.dir / "run2");
    fs::permissions(m_.dir / "run2", fs::perms::owner_all, fs::perm_options::replace);
    auto other_session = [&] {
        auto env = m_.env();
        env["HOME"] = (m_.dir / "home").string();
        env["XDG_RUNTIME_DIR"] = (m_.dir / "run2").string();
        return std::make_unique<Child>(std::vector<std::string>{testing::kProgram, "--headless"},
                                       env, m_.dir.path());
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const size_t started = starts();
        auto program = restoring();
        // Copies of another session, one every 50 ms, until the restored start is up.
        std::vector<std::unique_ptr<Child>> copies;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (starts() < started + 2 && std::chrono::steady_clock::now() < until) {
            copies.push_back(other_session());
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(starts(), started + 2) << m_.log();
        for (auto& copy : copies) {
            const std::optional<int> code = copy->wait(30s);
            EXPECT_EQ(code, 1) << copy->output();
            EXPECT_NE(copy->output().find("in another session"), std::string::npos)
                << copy->output();
        }
        EXPECT_TRUE(program->running()) << m_.log();
        EXPECT_TRUE(testing::read_text(m_.data() / "kovalune.lock")
                        .starts_with(std::to_string(program->pid()) + "\n"));
        program->signal(SIGTERM);
        ASSERT_EQ(program->wait(30s), 0) << program->output();
    }
}

}  // namespace
}  // namespace kv
