// Proves the SQLCipher that the build links: version, encryption, upserts and FTS5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"

namespace kv {
namespace {

struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  SQLITE_OK);
    }
    ~Db() { sqlite3_close(handle); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::vector<std::vector<std::string>> out;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                auto* t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
};

const std::string kKey = "PRAGMA key = \"x'" + std::string(64, 'a') + "'\"";

TEST(SqlCipher, IsVersion455OnSqlite342) {
    Db db(":memory:");
    EXPECT_EQ(db.rows("PRAGMA cipher_version"),
              (std::vector<std::vector<std::string>>{{"4.5.5 community"}}));
    EXPECT_THAT(std::string(sqlite3_libversion()), ::testing::StartsWith("3.42"));
}

TEST(SqlCipher, KeyedDatabaseIsNotPlainSqliteAndNeedsItsKey) {
    testing::TempDir dir;
    auto path = (dir / "memory.db").string();
    {
        Db db(path);
        db.exec(kKey);
        db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('secret text')");
    }
    std::array<char, 16> header{};
    std::ifstream(path, std::ios::binary).read(header.data(), header.size());
    EXPECT_NE(std::string(header.data(), 16), std::string("SQLite format 3\0", 16));
    {
        Db wrong(path);
        wrong.exec("PRAGMA key = \"x'" + std::string(64, 'b') + "'\"");
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(wrong.handle, "SELECT count(*) FROM sqlite_master", -1, &st,
                                     nullptr),
                  SQLITE_NOTADB);
        sqlite3_finalize(st);
    }
    Db right(path);
    right.exec(kKey);
    EXPECT_EQ(right.rows("SELECT x FROM t"),
              (std::vector<std::vector<std::string>>{{"secret text"}}));
}

TEST(SqlCipher, UpsertAndFts5WithPorterUnicode61) {
    Db db(":memory:");
    db.exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec(
        "INSERT INTO settings(key, value) VALUES ('a', '1') "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    db.exec(
        "INSERT INTO settings(key, value) VALUES ('a', '2') "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    EXPECT_EQ(db.rows("SELECT key, value FROM settings"),
              (std::vector<std::vector<std::string>>{{"a", "2"}}));

    db.exec("CREATE VIRTUAL TABLE notes USING fts5(body, tokenize='porter unicode61')");
    db.exec(
        "INSERT INTO notes(body) VALUES ('The running meetings of Zürich'), ('nothing here'), "
        "('meeting notes about budgets')");
    auto hits = db.rows(
        "SELECT snippet(notes, 0, '[', ']', '…', 4), bm25(notes) < 0 FROM notes "
        "WHERE notes MATCH '\"meet\"*' ORDER BY bm25(notes)");
    ASSERT_EQ(hits.size(), 2u);
    for (auto& h : hits) {
        EXPECT_THAT(h[0], ::testing::HasSubstr("[meeting"));
        EXPECT_EQ(h[1], "1");
    }
    // porter stemming: "run" finds "running"; unicode61 folds diacritics: "zurich" finds "Zürich".
    EXPECT_EQ(db.rows("SELECT count(*) FROM notes WHERE notes MATCH 'run AND zurich'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(SqlCipher, ProgramExportsNoSqliteSymbolsAndLinksNoSystemSqlite) {
    auto run = [](const std::string& cmd) {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        std::array<char, 4096> buf{};
        while (p && fgets(buf.data(), buf.size(), p.get())) out += buf.data();
        return out;
    };
    std::string program = std::string(KV_BUILD_DIR) + "/kovalune";
    EXPECT_EQ(run("nm -D --defined-only " + program + " | grep -c ' sqlite3' || true"), "0\n");
    // WebKitGTK brings the system libsqlite3 along (through libsoup): the program itself must
    // not ask for it, and with SQLCipher's symbols hidden each library keeps its own SQLite.
    EXPECT_THAT(run("readelf -d " + program + " | grep NEEDED"),
                ::testing::Not(::testing::HasSubstr("libsqlite3")));
}

}  // namespace
}  // namespace kv
