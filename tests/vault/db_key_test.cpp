#include "vault/db_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/memory_keyring.h"
#include "store/db.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kUnreadable =
    "Kovalune could not read its database key: {}. Nothing was changed. Open Kovalune again.";
const std::string kMissing =
    "Kovalune's database is on this PC but its key is not in the keyring. Nothing was changed. "
    "Move memory.db aside to start afresh.";

std::string unreadable(const std::string& cause) {
    std::string text = kUnreadable;
    return text.replace(text.find("{}"), 2, cause);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DatabaseKey, KeptCreatedOrRefused) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> read_failure;
        bool encrypted_exists;
        std::string error;  // empty: success
        bool creates;
    };
    const Case cases[] = {
        {"stored key is used", kKey, {}, true, "", false},
        {"stored key with white space is trimmed", "  " + kKey + "\n", {}, true, "", false},
        {"upper-case hex is a key too",
         "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899",
         {},
         true,
         "",
         false},
        {"no key, no database: a new one", {}, {}, false, "", true},
        {"blank entry, no database: a new one over it", " \t ", {}, false, "", true},
        {"no key beside an encrypted database", {}, {}, true, kMissing, false},
        {"blank entry beside an encrypted database", "  ", {}, true, kMissing, false},
        {"locked keyring is not \"no key\"",
         {},
         "locked",
         false,
         unreadable("the keyring did not answer (status locked)"),
         false},
        {"keyring not answering",
         {},
         "The name org.freedesktop.secrets was not provided",
         true,
         unreadable("the keyring did not answer (status The name org.freedesktop.secrets was not "
                    "provided)"),
         false},
        {"short key",
         kKey.substr(1),
         {},
         false,
         unreadable("the stored key is not 64 hexadecimal digits"),
         false},
        {"non-hex key",
         std::string(63, 'a') + "g",
         {},
         false,
         unreadable("the stored key is not 64 hexadecimal digits"),
         false},
        {"passphrase",
         "correct horse battery staple",
         {},
         false,
         unreadable("the stored key is not 64 hexadecimal digits"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MemoryKeyring keyring;
        if (c.stored) {
            ASSERT_TRUE(keyring.write(kDatabaseKeyEntry, *c.stored));
        }
        if (c.read_failure) keyring.fail_reads(*c.read_failure);
        auto before = keyring.entries();
        testing::LogCapture log;
        auto key = database_key(keyring, c.encrypted_exists);
        if (!c.error.empty()) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), c.error);
            EXPECT_EQ(keyring.entries(), before);
            continue;
        }
        ASSERT_TRUE(key) << key.error();
        EXPECT_THAT(*key, ::testing::MatchesRegex(c.creates ? "[0-9a-f]{64}" : "[0-9a-fA-F]{64}"));
        if (c.creates) {
            EXPECT_EQ(keyring.entries().at(std::string(kDatabaseKeyEntry)), *key);
            EXPECT_THAT(log.messages(),
                        ElementsAre("vault: created a new database key in the keyring"));
        } else {
            EXPECT_EQ(keyring.entries(), before);
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

// A new key that the keyring does not take is not returned; the refusal says what to do and
// that nothing changed, and the keyring's own words go to the log alone.
TEST(DatabaseKey, NewKeyThatCannotBeStoredIsNotReturned) {
    platform::MemoryKeyring keyring;
    keyring.fail_writes("Object does not exist at path /org/freedesktop/secrets/collection/login");
    testing::LogCapture log;
    const auto key = database_key(keyring, false);
    ASSERT_FALSE(key);
    EXPECT_EQ(
        key.error(),
        "Kovalune could not keep its new database key in the keyring: the keyring did not take it "
        "(its prompt was closed or could not be shown). Open Kovalune again and, when the "
        "keyring asks, choose or type its password. Nothing was changed.");
    EXPECT_TRUE(keyring.entries().empty());
    EXPECT_THAT(log.messages(),
                ElementsAre("vault: could not store the key in the keyring (status Object does "
                            "not exist at path /org/freedesktop/secrets/collection/login)"));
}

TEST(DatabaseKey, KeyBytesAreTheHexDigits) {
    auto bytes = key_bytes(kKey).value();
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[15], 0xff);
}

TEST(PlainSqlite, OnlyTheSixteenHeaderBytesCount) {
    testing::TempDir dir;
    const std::string header("SQLite format 3\0", 16);
    write_file(dir / "exact", header);
    write_file(dir / "short", header.substr(0, 15));
    write_file(dir / "empty", "");
    write_file(dir / "other", std::string("SQLite format 4\0", 16) + "rest");
    {
        auto db = store::Connection::open(dir / "keyed").value();
        ASSERT_TRUE(db.key(key_bytes(kKey).value()));
        ASSERT_TRUE(db.exec("CREATE TABLE t(x)"));
    }
    EXPECT_TRUE(is_plain_sqlite(dir / "exact"));
    EXPECT_FALSE(is_plain_sqlite(dir / "short"));
    EXPECT_FALSE(is_plain_sqlite(dir / "empty"));
    EXPECT_FALSE(is_plain_sqlite(dir / "other"));
    EXPECT_FALSE(is_plain_sqlite(dir / "missing"));
    EXPECT_FALSE(is_plain_sqlite(dir / "keyed"));
    EXPECT_FALSE(is_plain_sqlite(dir.path()));
}

}  // namespace
}  // namespace kv::vault
