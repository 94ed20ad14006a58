#include "store/db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "store/damage.h"
#include "support/temp_dir.h"

namespace kv::store {
namespace {

TEST(Connection, BatchRunsInOrderAndStopsAtTheFirstError) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA journal_mode; INSERT INTO t VALUES (1);"));
    auto bad = db->exec(
        "INSERT INTO t VALUES (2); INSERT INTO missing VALUES (3); INSERT INTO t VALUES (4)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no such table: missing");
    EXPECT_EQ(db->query_text("SELECT group_concat(x) FROM t").value(),
              std::optional<std::string>("1,2"));
}

TEST(Connection, TransactionRollsBackOnError) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(x INTEGER NOT NULL)"));
    Status failed = db->transaction([&]() -> Status {
        KV_TRY(db->exec("INSERT INTO t VALUES (1)"));
        return db->exec("INSERT INTO t VALUES (NULL)");
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(db->query_int64("SELECT count(*) FROM t").value(), 0);
    EXPECT_TRUE(db->transaction([&] { return db->exec("INSERT INTO t VALUES (5)"); }));
    EXPECT_EQ(db->query_int64("SELECT sum(x) FROM t").value(), 5);
}

TEST(Connection, CachedStatementsAreResetAndTypedColumnsRead) {
    auto db = Connection::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)"));
    for (int i = 0; i < 3; ++i) {
        Statement* insert = db->cached("INSERT INTO t VALUES (?, ?, ?, ?)").value();
        const uint8_t bytes[] = {0, 1, 2};
        insert->bind_all(int64_t{i}, 0.5 * i, std::string("t\0x", 3), Blob(bytes));
        ASSERT_TRUE(insert->run());
    }
    Statement* insert = db->cached("INSERT INTO t VALUES (?, ?, ?, ?)").value();
    insert->bind_all(Null{}, Null{}, std::optional<std::string>(), Null{});
    ASSERT_TRUE(insert->run());
    auto select = db->prepare("SELECT i, r, s, b FROM t ORDER BY i").value();
    ASSERT_TRUE(select.step().value());
    EXPECT_TRUE(select.is_null(0));
    EXPECT_EQ(select.optional_text(2), std::nullopt);
    EXPECT_EQ(select.text(2), "");
    ASSERT_TRUE(select.step().value());
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.int64(0), 1);
    EXPECT_DOUBLE_EQ(select.real(1), 0.5);
    EXPECT_EQ(select.text(2), std::string("t\0x", 3));
    EXPECT_EQ(select.blob(3), (std::vector<uint8_t>{0, 1, 2}));
}

TEST(Connection, RawKeyOpensOnlyWithTheSameKey) {
    testing::TempDir dir;
    std::vector<uint8_t> key(32, 7), other(32, 8);
    {
        auto db = Connection::open(dir / "k.db").value();
        ASSERT_TRUE(db.key(key));
        ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('kept')"));
    }
    auto wrong = Connection::open(dir / "k.db").value();
    ASSERT_TRUE(wrong.key(other));
    EXPECT_FALSE(wrong.query_int64("SELECT count(*) FROM sqlite_master"));
    auto right = Connection::open(dir / "k.db").value();
    ASSERT_TRUE(right.key(key));
    EXPECT_EQ(right.query_text("SELECT x FROM t").value(), std::optional<std::string>("kept"));
}

// A result's success or error, without its value.
template <class T>
Status status_of(const Result<T>& result) {
    if (!result) return fail(result.error());
    return ok();
}

// A failure carries what SQLite's result code said as its kind; start-up, the damage check and
// the lack-of-space log read that, never SQLite's words.
TEST(Connection, FailuresCarryTheKindOfSQLitesResultCode) {
    testing::TempDir dir;
    const std::vector<uint8_t> key(32, 7), other(32, 8);
    {
        auto db = Connection::open(dir / "keyed.db").value();
        ASSERT_TRUE(db.key(key));
        ASSERT_TRUE(db.exec("CREATE TABLE t(x)"));
    }
    {
        auto db = Connection::open(dir / "cut.db").value();
        ASSERT_TRUE(
            db.exec("PRAGMA journal_mode = DELETE; CREATE TABLE t(b);"
                    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20) "
                    "INSERT INTO t SELECT randomblob(4000) FROM c"));
    }
    std::filesystem::resize_file(dir / "cut.db", 4096);  // the table's pages are gone
    ASSERT_TRUE(Connection::open(dir / "plain.db")->exec("CREATE TABLE t(x)"));
    std::ofstream(dir / "random.db", std::ios::binary) << std::string(4096, '\x5a');
    struct Case {
        const char* what;
        std::function<Status()> run;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"a bad statement",
         [] { return Connection::open(":memory:")->exec("SELECT * FROM missing"); },
         ErrorKind::none},
        {"a folder that is not there",
         [&] { return status_of(Connection::open(dir / "missing" / "x.db")); },
         ErrorKind::cannot_open},
        {"a write on a read-only connection",
         [&] { return Connection::open_read_only(dir / "plain.db")->exec("CREATE TABLE u(x)"); },
         ErrorKind::cannot_open},
        {"a database at its size limit",
         [] {
             auto db = Connection::open(":memory:");
             (void)db->exec("CREATE TABLE t(b); PRAGMA max_page_count = 2");
             return db->exec("INSERT INTO t VALUES (randomblob(100000))");
         },
         ErrorKind::no_space},
        {"a file that is no database",
         [&] {
             return status_of(Connection::open(dir / "random.db")
                                  ->query_int64("SELECT count(*) FROM sqlite_schema"));
         },
         ErrorKind::not_a_database},
        {"another key",
         [&] {
             auto db = Connection::open(dir / "keyed.db");
             (void)db->key(other);
             return status_of(db->query_int64("SELECT count(*) FROM sqlite_schema"));
         },
         ErrorKind::not_a_database},
        {"pages cut off",
         [&] {
             return status_of(
                 Connection::open(dir / "cut.db")->query_int64("SELECT count(*) FROM t"));
         },
         ErrorKind::corrupt},
    };
    for (const Case& c : cases) {
        const Status failed = c.run();
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error().kind(), c.kind) << c.what << ": " << failed.error();
        EXPECT_EQ(is_lack_of_space(failed.error()), c.kind == ErrorKind::no_space) << c.what;
    }
}

}  // namespace
}  // namespace kv::store
