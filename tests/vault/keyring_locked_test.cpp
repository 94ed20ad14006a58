// A keyring that exists but is locked at start: gnome-keyring started without its password, as
// after a login that did not unlock it. Its first session (unlocked) stores the database key and
// makes an encrypted database; the second (locked, no display for the unlock prompt) must refuse
// the open with the locked sentence, never with the advice for a key that is missing, and change
// nothing; the third, on a display where the unlock prompt shows and is answered, opens the
// database. Each session runs the test program itself (tests/run_with_keyring_home.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/keyring.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "vault/child_process.h"
#include "vault/db_key.h"
#include "vault/vault.h"

namespace kv::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path session_data() {
    const char* dir = std::getenv("KV_LOCKED_KEYRING_DATA");
    return dir ? fs::path(dir) : fs::path();
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DISABLED_LockedKeyringSessions, FirstMakesTheKeyAndTheDatabase) {
    ASSERT_FALSE(session_data().empty());
    auto store = store::Store::open(session_data(), platform::system_keyring());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->db().exec("INSERT INTO settings(key, value) VALUES ('kept', 'yes')"));
}

TEST(DISABLED_LockedKeyringSessions, SecondIsRefusedAsLocked) {
    ASSERT_FALSE(session_data().empty());
    const std::string before = bytes_of(session_data() / "memory.db");
    auto read = vault::read(platform::system_keyring(), kDatabaseKeyEntry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the keyring did not answer (status the keyring is locked)");
    auto store = store::Store::open(session_data(), platform::system_keyring());
    ASSERT_FALSE(store);
    EXPECT_EQ(
        store.error(),
        "Kovalune could not read its database key. The keyring is locked: unlock it (your login "
        "password), then open Kovalune again. Nothing was changed.");
    EXPECT_THAT(store.error(), Not(HasSubstr("Move memory.db aside")));
    EXPECT_EQ(bytes_of(session_data() / "memory.db"), before);
}

// On a desktop the Secret Service shows its own prompt; once the user types the keyring's
// password there, the open goes on with the key that was there all along.
TEST(DISABLED_LockedKeyringSessions, ThirdIsUnlockedThroughThePrompt) {
    ASSERT_FALSE(session_data().empty());
    auto store = store::Store::open(session_data(), platform::system_keyring());
    ASSERT_TRUE(store) << store.error();
    auto kept = store->db().prepare("SELECT value FROM settings WHERE key = 'kept'");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->step().value_or(false));
    EXPECT_EQ(kept->text(0), "yes");
}

// A Secret Service that has no keyring yet and cannot make one: its prompt "Choose password for
// new keyring" cannot be shown (no display), as when the user cancels it, and the store of the
// new key fails with "Object does not exist at path .../collection/login". The open says so in
// the program's words and leaves the data folder as it was.
TEST(DISABLED_LockedKeyringSessions, NoKeyringYetAndItsPromptUnansweredRefusesTheNewKey) {
    ASSERT_FALSE(session_data().empty());
    auto store = store::Store::open(session_data(), platform::system_keyring());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              "Kovalune could not keep its new database key in the keyring: the keyring did not "
              "take it (its prompt was closed or could not be shown). Open Kovalune again and, "
              "when the keyring asks, choose or type its password. Nothing was changed.");
    EXPECT_TRUE(fs::is_empty(session_data()));
}

TEST(KeyringWithoutALoginKeyring, TheNewKeyRefusedSaysWhatToDo) {
    testing::TempDir dir;
    const fs::path data = dir / "data-folder";
    fs::create_directories(data);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("KV_LOCKED_KEYRING_DATA=" + data.string());
    auto child = testing::run_child(
        {std::string(KV_SOURCE_DIR) + "/tests/run_with_keyring_home.sh",
         (dir / "keyrings").string(), "locked", std::string(KV_BUILD_DIR) + "/kv_tests",
         "--gtest_also_run_disabled_tests",
         "--gtest_filter=DISABLED_LockedKeyringSessions."
         "NoKeyringYetAndItsPromptUnansweredRefusesTheNewKey"},
        environment);
    EXPECT_EQ(child.exit_status, 0) << child.output;
    EXPECT_THAT(child.output, HasSubstr("[  PASSED  ] 1 test"));
}

TEST(KeyringLockedAtStart, TheOpenSaysTheKeyringIsLockedAndChangesNothing) {
    testing::TempDir dir;
    const fs::path data = dir / "data-folder";
    fs::create_directories(data);
    const std::string script = std::string(KV_SOURCE_DIR) + "/tests/run_with_keyring_home.sh";
    const std::string program = std::string(KV_BUILD_DIR) + "/kv_tests";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("KV_LOCKED_KEYRING_DATA=" + data.string());
    for (const auto& [mode, session] : {std::pair{"unlocked", "FirstMakesTheKeyAndTheDatabase"},
                                        {"locked", "SecondIsRefusedAsLocked"},
                                        {"prompted", "ThirdIsUnlockedThroughThePrompt"}}) {
        auto child = testing::run_child(
            {script, (dir / "keyrings").string(), mode, program, "--gtest_also_run_disabled_tests",
             std::string("--gtest_filter=DISABLED_LockedKeyringSessions.") + session},
            environment);
        EXPECT_EQ(child.exit_status, 0) << mode << "\n" << child.output;
        EXPECT_THAT(child.output, HasSubstr("[  PASSED  ] 1 test")) << mode;
    }
    EXPECT_TRUE(fs::exists(dir / "keyrings" / "data" / "keyrings" / "login.keyring"));
}

}  // namespace
}  // namespace kv::vault
