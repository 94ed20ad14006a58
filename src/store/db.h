// A thin layer over the SQLite C interface: one connection, prepared statements with typed
// binding and column access, batches and transactions. Errors are values; every message
// carries SQLite's own sentence.
//
// A Connection and its Statements belong to one thread at a time: the program reaches its one
// connection only through the Store, under the Store lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::store {

struct Null {};

// The rows a connection wrote while a watch of it was open (Connection::watch_rows): for each
// watched table, the rowids its INSERT and UPDATE statements wrote, in order, repeats kept.
using WrittenRows = std::map<std::string, std::vector<int64_t>, std::less<>>;

// The error of a query that had to find a row and found none.
inline constexpr std::string_view kNoRows = "Query returned no rows";
using Blob = std::span<const uint8_t>;

// Where a connection's database stands: it moves with every commit to the file (this
// connection's or another's) and with every change this connection makes, also one not yet
// committed. Two equal stamps saw the same database through the same connection.
struct DataStamp {
    uint64_t connection = 0;  // the connection's number, never shared in the process
    unsigned int version = 0;
    int64_t changes = 0;
    bool operator==(const DataStamp&) const = default;
};
// The stamp of the raw connection `db`, under the number given; none when SQLite cannot tell.
[[nodiscard]] std::optional<DataStamp> data_stamp(sqlite3* db, uint64_t connection = 0);

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQL.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, Blob blob);
    Statement& bind(int index, Null);
    Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    // Binds every argument in order, from parameter 1.
    template <class... Args>
    Statement& bind_all(const Args&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Steps once: true when a row is ready, false when the statement is done.
    [[nodiscard]] Result<bool> step();
    // Steps until done (for statements that answer no rows, or whose rows are not wanted).
    [[nodiscard]] Status run();
    // Makes the statement ready to run again with new parameters.
    void reset();

    [[nodiscard]] int column_count() const;
    [[nodiscard]] bool is_null(int column) const;
    [[nodiscard]] int64_t int64(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] std::string text(int column) const;  // NULL reads as ""
    [[nodiscard]] std::optional<std::string> optional_text(int column) const;
    [[nodiscard]] std::optional<int64_t> optional_int64(int column) const;
    [[nodiscard]] std::vector<uint8_t> blob(int column) const;
    // The column's bytes where the statement holds them: valid until the next step or reset.
    [[nodiscard]] std::span<const uint8_t> blob_view(int column) const;
    [[nodiscard]] std::string column_name(int column) const;
    // Fails with "Invalid column type {Type} at index: {column}, name: {name}" unless the column
    // holds a value of `sqlite_type` (SQLITE_INTEGER, SQLITE_TEXT ...), or NULL when allowed.
    [[nodiscard]] Status require_type(int column, int sqlite_type, bool null_allowed = false) const;

    [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }
    [[nodiscard]] std::string error() const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    std::string bind_error_;
};

class Connection {
  public:
    // Opens (and creates when missing) the database at `path` for reading and writing, with URI
    // file names and without SQLite's per-connection mutex. ":memory:" opens a private one.
    [[nodiscard]] static Result<Connection> open(const std::filesystem::path& path);
    // Opens the existing database at `path` for reading only (the Store's read connection),
    // otherwise as `open`.
    [[nodiscard]] static Result<Connection> open_read_only(const std::filesystem::path& path);

    Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    ~Connection();

    // Hands the raw key to the codec (never spliced into SQL text).
    [[nodiscard]] Status key(std::span<const uint8_t> raw_key);

    // Runs a batch of statements in order, each in autocommit, stopping at the first error.
    // A statement that answers with rows (a PRAGMA) is no error.
    [[nodiscard]] Status exec(std::string_view sql);
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // A statement from the cache of recently used statements (16 kept), reset and unbound.
    // The reference stays valid until 16 other statements have been taken from the cache.
    [[nodiscard]] Result<Statement*> cached(std::string_view sql);

    // Runs `body` inside BEGIN IMMEDIATE .. COMMIT; an error from `body` (or from the commit)
    // rolls everything back and is returned.
    template <class F>
    [[nodiscard]] Status transaction(F&& body) {
        KV_TRY(exec("BEGIN IMMEDIATE"));
        Status result = body();
        if (result) result = exec("COMMIT");
        if (!result) (void)exec("ROLLBACK");
        return result;
    }

    // Runs `body`, which only reads, inside one read transaction (BEGIN .. COMMIT), so that its
    // statements see one state of the database and share one lock of the write-ahead log
    // instead of taking it each. Inside a transaction already, `body` simply runs in it.
    template <class F>
    [[nodiscard]] auto read_transaction(F&& body) -> decltype(body()) {
        if (!sqlite3_get_autocommit(db_)) return body();
        if (Status begun = exec("BEGIN"); !begun) return fail(begun.error());
        auto result = body();
        (void)exec(result ? "COMMIT" : "ROLLBACK");
        return result;
    }

    // The first column of the first row as an integer or text; nothing when there is no row.
    [[nodiscard]] Result<std::optional<int64_t>> query_int64(std::string_view sql);
    [[nodiscard]] Result<std::optional<std::string>> query_text(std::string_view sql);

    [[nodiscard]] int64_t last_insert_rowid() const;
    [[nodiscard]] int64_t changes() const;
    // Where the main database stands now; none when SQLite cannot tell.
    [[nodiscard]] std::optional<DataStamp> data_stamp() const;
    [[nodiscard]] std::string error() const;
    [[nodiscard]] sqlite3* handle() const { return db_; }
    void close();

    // Notes, from now until `end_watch`, the rows of `tables` that this connection's own
    // statements insert or update (SQLite's update hook; tables without rowids are never
    // reported, deletions are not noted). Watches may overlap. `end_watch` gives what its watch
    // saw, or none when it saw more than kWatchedRowsMax rows, was never begun, or the
    // connection's hook was taken by another since. Both on the connection's own thread.
    static constexpr size_t kWatchedRowsMax = 50'000;
    [[nodiscard]] uint64_t watch_rows(std::vector<std::string> tables);
    [[nodiscard]] std::optional<WrittenRows> end_watch(uint64_t watch);

  private:
    explicit Connection(sqlite3* db);
    [[nodiscard]] static Result<Connection> open_flags(const std::filesystem::path& path,
                                                       int flags);
    struct CachedStatement {
        std::string sql;
        Statement statement;
    };
    struct Watches;
    sqlite3* db_ = nullptr;
    uint64_t number_ = 0;               // DataStamp::connection
    std::unique_ptr<Watches> watches_;  // open watches; the update hook's data while any is
    std::list<CachedStatement> cache_;  // most recently used first
};

}  // namespace kv::store
