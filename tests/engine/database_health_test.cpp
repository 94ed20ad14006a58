// Damage of the database while the program runs, over a real encrypted file: a page changed on
// the disk behind the program's back is found by a read of the Store (which stops every later
// write) or by the daily check on a connection of its own; either is logged once, shown in the
// engine status and once on the notch, and leaves the file as it is.
#include "engine/database_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/thread_label.h"
#include "engine/engine_state.h"
#include "store/damage.h"
#include "store/open_sentences.h"
#include "support/damaged_page.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::SizeIs;

constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay = 86'400'000;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class DatabaseHealth : public ::testing::Test {
  protected:
    DatabaseHealth() {
        store::forget_damage();
        forget_damage_shown();
        auto store = base::lock(state().store);
        // About 2 MB of rows after the program's own tables, folded into the file itself.
        EXPECT_TRUE(store->db().exec(testing::kFillerSql));
    }
    ~DatabaseHealth() override {
        store::forget_damage();
        forget_damage_shown();
    }

    state::AppState& state() { return engine_.state(); }
    fs::path db_path() { return state().db_path; }
    // Overwrites some bytes of a page of the filler table, in the middle of its pages.
    void damage_the_file() {
        EXPECT_TRUE(testing::damage_filler_page(db_path(), fs::file_size(db_path())));
    }
    bool look() {
        return look_after_database(
            state(), engine_.keyring,
            [this](std::string_view kind, std::string_view title,
                   const std::vector<std::string>& lines) {
                cards_.push_back(std::string(kind) + "|" + std::string(title) + "|" + lines.at(0));
            },
            now_);
    }
    std::string sentence() { return fmt::format(store::kDamagedDatabase, db_path().string()); }

    testing::EngineState engine_;
    std::vector<std::string> cards_;
    int64_t now_ = kNow;
};

TEST_F(DatabaseHealth, AWholeFileIsCheckedOnceADay) {
    const auto checked_at = [this] {
        return base::lock(state().store)->setting(kIntegrityCheckedRow).value();
    };
    EXPECT_FALSE(look());
    EXPECT_EQ(checked_at(), std::to_string(kNow));
    now_ = kNow + kDay - 1;
    EXPECT_FALSE(look());
    EXPECT_EQ(checked_at(), std::to_string(kNow));
    now_ = kNow + kDay;
    EXPECT_FALSE(look());
    EXPECT_EQ(checked_at(), std::to_string(kNow + kDay));
    EXPECT_EQ(cards_, std::vector<std::string>{});
    EXPECT_EQ(store::damage_report(), std::nullopt);
    EXPECT_EQ(engine_.status().last_error, std::nullopt);
}

// A check that could not run waits an hour, and a checked file a day; a failed try or a check
// ahead of the clock (it was set back since) holds neither until the clock passes it again.
TEST_F(DatabaseHealth, AClockSetBackMakesTheCheckDueAtOnce) {
    struct Case {
        const char* what;
        int64_t at;
        bool keyring_answers;
        std::optional<int64_t> checked_at;
    };
    const Case cases[] = {
        {"the keyring does not answer", kNow, false, std::nullopt},
        {"within the hour it answers", kNow + 3'599'999, true, std::nullopt},
        {"a day back: the failed try is ahead", kNow - kDay, true, kNow - kDay},
        {"a day further back: the check is ahead", kNow - 2 * kDay, true, kNow - 2 * kDay},
        {"within the day of that one", kNow - kDay - 1, true, kNow - 2 * kDay},
    };
    for (const Case& c : cases) {
        engine_.keyring.fail_reads(c.keyring_answers ? std::nullopt
                                                     : std::optional<std::string>("locked"));
        now_ = c.at;
        EXPECT_FALSE(look()) << c.what;
        const auto checked_at = base::lock(state().store)->setting(kIntegrityCheckedRow).value();
        EXPECT_EQ(checked_at,
                  c.checked_at ? std::optional(std::to_string(*c.checked_at)) : std::nullopt)
            << c.what;
    }
    EXPECT_EQ(store::damage_report(), std::nullopt);
}

TEST_F(DatabaseHealth, TheDailyCheckFindsDamageTheProgramHasNotReadYet) {
    damage_the_file();
    testing::LogCapture log;
    EXPECT_TRUE(look());
    EXPECT_EQ(store::damage_report(), sentence());
    EXPECT_EQ(engine_.status().last_error, sentence());
    EXPECT_EQ(cards_, std::vector<std::string>{"error|Database damaged|" + sentence()});
    auto lines = log.matching("damage found");
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_THAT(lines[0], ::testing::HasSubstr("HMAC verification failed for page"));

    // Writing has stopped: the file stays as it is, and the write answers the sentence.
    const std::string before = bytes_of(db_path());
    auto write = base::lock(state().store)->set_setting("after the damage", "x");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), sentence());
    EXPECT_EQ(bytes_of(db_path()), before);
    // Shown on the notch once, checked no more, logged once.
    now_ += 2 * kDay;
    EXPECT_FALSE(look());
    EXPECT_THAT(cards_, SizeIs(1));
    EXPECT_THAT(log.matching("damage found"), SizeIs(1));
}

TEST_F(DatabaseHealth, AReadOfTheStoreThatMeetsDamageStopsEveryLaterWrite) {
    // A Store opened anew, as at the next start: its cache holds none of the filler's pages.
    {
        auto store = base::lock(state().store);
        *store = store::Store::open(db_path().parent_path(), engine_.keyring).value();
    }
    damage_the_file();
    testing::LogCapture log;
    const std::string before = bytes_of(db_path());
    struct Case {
        const char* what;
        std::string sql;
    };
    // hex(b), not length(b): the length of a blob is read from its row, without its overflow pages.
    for (const Case& c :
         {Case{"the read that meets the page", "SELECT sum(length(hex(b))) FROM filler"},
          Case{"a write after it", "INSERT INTO settings(key, value) VALUES ('later', 'x')"},
          Case{"a transaction after it", "BEGIN IMMEDIATE"},
          Case{"the read again", "SELECT sum(length(hex(b))) FROM filler"}}) {
        auto done = base::lock(state().store)->db().exec(c.sql);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), sentence()) << c.what;
    }
    // A read of whole pages still works, and a failure of another kind keeps its own words.
    EXPECT_TRUE(base::lock(state().store)->setting("anything"));
    auto other = base::lock(state().store)->db().exec("SELECT no_such_column FROM settings");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "no such column: no_such_column");
    EXPECT_EQ(bytes_of(db_path()), before);
    EXPECT_THAT(log.matching("damage found"), SizeIs(1));

    // The engine shows it once, in the status and on the notch, and runs no check of its own.
    EXPECT_FALSE(look());
    EXPECT_FALSE(look());
    EXPECT_EQ(cards_, std::vector<std::string>{"error|Database damaged|" + sentence()});
    EXPECT_EQ(engine_.status().last_error, sentence());
}

// A write refused for lack of space (the file may grow no more) answers the sentence that names
// the disk, is logged once for each kind of write however often it happens (the command or job
// named on the thread, else the thread), and stops nothing: there is no damage.
TEST_F(DatabaseHealth, WritesRefusedForLackOfSpaceAreLoggedOncePerKind) {
    auto store = base::lock(state().store);
    auto pages = store->db().query_int64("PRAGMA page_count").value().value();
    ASSERT_TRUE(store->db().exec(fmt::format("PRAGMA max_page_count = {}", pages)));
    testing::LogCapture log;
    const std::string thread = base::thread_label();
    // The kind named for each write in turn ("" for none: the thread's name).
    for (std::string_view kind :
         {"add_note", "add_note", "memory engine", "", "add_note", "memory engine", "", "backup"}) {
        std::optional<store::WriteKind> named;
        if (!kind.empty()) named.emplace(kind);
        auto full = store->db().exec("INSERT INTO filler SELECT randomblob(100000)");
        ASSERT_FALSE(full) << kind;
        EXPECT_EQ(full.error(), fmt::format(store::kDiskFull, db_path().string())) << kind;
    }
    EXPECT_THAT(
        log.matching("lack of space"),
        ElementsAre(
            "store: a write of add_note failed for lack of space: database or disk is full",
            "store: a write of memory engine failed for lack of space: database or disk is full",
            "store: a write of " + thread + " failed for lack of space: database or disk is full",
            "store: a write of backup failed for lack of space: database or disk is full"));
    EXPECT_EQ(store::damage_report(), std::nullopt);
    EXPECT_TRUE(store->set_setting("small", "x"));
    // The backup's own failure of the same kind is not said again (engine/backup_job.h).
    EXPECT_FALSE(store::worth_logging("backup", "export failed: database or disk is full"));
    EXPECT_TRUE(store::worth_logging("backup", "Not a directory"));
}

// Which failures are a lack of space: SQLite's words and the system's, also inside a sentence.
TEST(LackOfSpace, IsToldByTheWordsOfSQLiteAndOfTheSystem) {
    const std::pair<std::string_view, bool> cases[] = {
        {"database or disk is full", true},
        {"export failed: database or disk is full", true},
        {"No space left on device", true},
        {"Disk quota exceeded", true},
        {"Not a directory", false},
        {"database is locked", false},
        {"", false},
    };
    for (auto [error, full] : cases) EXPECT_EQ(store::is_lack_of_space(error), full) << error;
}

// The kind that the code which met the failure gave it decides: SQLite's SQLITE_FULL, the
// system's ENOSPC and EDQUOT where our own writes fail. An error of another kind is none,
// whatever its words; only an error of no kind is told by its words.
TEST(LackOfSpace, IsToldByTheKindTheErrorWasMadeWith) {
    const std::pair<Error, bool> cases[] = {
        {system_error(ENOSPC), true},
        {system_error(EDQUOT), true},
        {system_error(ENOTDIR), false},
        {system_error(std::make_error_code(std::errc::no_space_on_device)), true},
        {system_error(std::make_error_code(std::errc::not_a_directory)), false},
        {Error("export failed: No space left on device", ErrorKind::cannot_open), false},
        {Error("a write stopped short", ErrorKind::no_space), true},
        {Error("export failed: database or disk is full"), true},
    };
    for (const auto& [error, full] : cases)
        EXPECT_EQ(store::is_lack_of_space(error), full) << error;
    EXPECT_EQ(system_error(ENOSPC), std::strerror(ENOSPC)) << "the system's own words";
}

}  // namespace
}  // namespace kv::engine
