#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "store/damage.h"
#include "store/time_bound.h"

namespace kv::store {

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = std::move(other.bind_error_);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
void note_bind(int rc, sqlite3_stmt* stmt, std::string& error) {
    if (rc != SQLITE_OK && error.empty())
        error = fmt::format("cannot bind a parameter: {}", sqlite3_errmsg(sqlite3_db_handle(stmt)));
}
}  // namespace

Statement& Statement::bind(int index, int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value), stmt_, bind_error_);
    return *this;
}
Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value), stmt_, bind_error_);
    return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
    // SQLite binds NULL for a null pointer, and an empty string_view may have one: an empty
    // text must stay an empty text (a NOT NULL column would refuse it otherwise).
    const char* data = text.data() ? text.data() : "";
    note_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
              stmt_, bind_error_);
    return *this;
}
Statement& Statement::bind(int index, Blob blob) {
    note_bind(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT), stmt_,
              bind_error_);
    return *this;
}
Statement& Statement::bind(int index, Null) {
    note_bind(sqlite3_bind_null(stmt_, index), stmt_, bind_error_);
    return *this;
}

Result<bool> Statement::step() {
    if (!bind_error_.empty()) return fail(bind_error_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        if (auto sentence = time_bound_sentence(sqlite3_db_handle(stmt_))) return fail(*sentence);
    return fail(failure_text(sqlite3_db_handle(stmt_), rc));
}

Status Statement::run() {
    for (;;) {
        bool row = KV_TRY(step());
        if (!row) return ok();
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_.clear();
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}
bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<int64_t> Statement::optional_int64(int column) const {
    if (is_null(column)) return std::nullopt;
    return int64(column);
}

std::vector<uint8_t> Statement::blob(int column) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    if (!p) return {};
    return std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, column));
}

std::span<const uint8_t> Statement::blob_view(int column) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

Status Statement::require_type(int column, int sqlite_type, bool null_allowed) const {
    int actual = sqlite3_column_type(stmt_, column);
    if (actual == sqlite_type || (null_allowed && actual == SQLITE_NULL)) return ok();
    const char* type_name = "Null";
    switch (actual) {
        case SQLITE_INTEGER:
            type_name = "Integer";
            break;
        case SQLITE_FLOAT:
            type_name = "Real";
            break;
        case SQLITE_TEXT:
            type_name = "Text";
            break;
        case SQLITE_BLOB:
            type_name = "Blob";
            break;
        default:
            break;
    }
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name, column,
                            column_name(column)));
}

std::string Statement::error() const {
    return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
    return open_flags(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    return open_flags(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_flags(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return fail(sqlite_error_kind(rc), std::move(message));
    }
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db) {
    static std::atomic<uint64_t> opened{0};
    number_ = ++opened;
}

// The open watches of one connection. Reached from the update hook, on the thread that runs
// the connection's statement; held behind a pointer so that it stays put when the Connection
// moves.
struct Connection::Watches {
    struct Watch {
        uint64_t id = 0;
        std::vector<std::string> tables;
        WrittenRows rows;
        size_t count = 0;
        bool overflowed = false;
    };
    std::vector<Watch> open;
    uint64_t next = 0;

    static void on_write(void* data, int op, const char*, const char* table, sqlite3_int64 rowid) {
        if (op == SQLITE_DELETE) return;
        auto* self = static_cast<Watches*>(data);
        const std::string_view name(table);
        for (Watch& watch : self->open) {
            if (watch.overflowed) continue;
            const auto wanted = std::find(watch.tables.begin(), watch.tables.end(), name);
            if (wanted == watch.tables.end()) continue;
            if (++watch.count > kWatchedRowsMax) {
                watch.overflowed = true;
                watch.rows.clear();
                continue;
            }
            auto found = watch.rows.find(name);
            if (found == watch.rows.end())
                found = watch.rows.emplace(*wanted, std::vector<int64_t>()).first;
            found->second.push_back(rowid);
        }
    }
};

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      number_(std::exchange(other.number_, 0)),
      watches_(std::move(other.watches_)),
      cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        number_ = std::exchange(other.number_, 0);
        watches_ = std::move(other.watches_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    cache_.clear();  // statements are finalized before the connection closes
    stop_watching(db_);
    if (db_ && watches_ && !watches_->open.empty()) sqlite3_update_hook(db_, nullptr, nullptr);
    watches_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

uint64_t Connection::watch_rows(std::vector<std::string> tables) {
    if (!watches_) watches_ = std::make_unique<Watches>();
    if (watches_->open.empty()) sqlite3_update_hook(db_, &Watches::on_write, watches_.get());
    const uint64_t id = ++watches_->next;
    watches_->open.push_back(Watches::Watch{id, std::move(tables), {}, 0, false});
    return id;
}

std::optional<WrittenRows> Connection::end_watch(uint64_t watch) {
    if (!watches_) return std::nullopt;
    auto& open = watches_->open;
    const auto found = std::find_if(open.begin(), open.end(),
                                    [&](const Watches::Watch& w) { return w.id == watch; });
    if (found == open.end()) return std::nullopt;
    std::optional<WrittenRows> seen;
    if (!found->overflowed) seen = std::move(found->rows);
    open.erase(found);
    // The hook is ours only while it still points at these watches.
    void* before = open.empty() ? sqlite3_update_hook(db_, nullptr, nullptr)
                                : sqlite3_update_hook(db_, &Watches::on_write, watches_.get());
    if (before != watches_.get()) return std::nullopt;
    return seen;
}

Status Connection::key(std::span<const uint8_t> raw_key) {
    // A key given as x'<hex>' is taken as raw key bytes, with no key derivation.
    std::string blob_literal = "x'";
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint8_t b : raw_key) {
        blob_literal.push_back(kDigits[b >> 4]);
        blob_literal.push_back(kDigits[b & 0x0f]);
    }
    blob_literal.push_back('\'');
    int rc = sqlite3_key(db_, blob_literal.data(), static_cast<int>(blob_literal.size()));
    std::fill(blob_literal.begin(), blob_literal.end(), '\0');
    if (rc != SQLITE_OK) return fail(sqlite_error_kind(rc), error());
    return ok();
}

Status Connection::exec(std::string_view sql) {
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK) return fail(failure_text(db_, rc));
        tail = next;
        if (!raw) continue;  // white space or a comment
        Statement statement(raw);
        KV_TRY(statement.run());
    }
    return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) return fail(failure_text(db_, rc));
    return Statement(raw);
}

Result<Statement*> Connection::cached(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->sql == sql) {
            cache_.splice(cache_.begin(), cache_, it);
            cache_.front().statement.reset();
            return &cache_.front().statement;
        }
    }
    Statement statement = KV_TRY(prepare(sql));
    cache_.push_front(CachedStatement{std::string(sql), std::move(statement)});
    if (cache_.size() > 16) cache_.pop_back();
    return &cache_.front().statement;
}

Result<std::optional<int64_t>> Connection::query_int64(std::string_view sql) {
    Statement statement = KV_TRY(prepare(sql));
    bool row = KV_TRY(statement.step());
    if (!row) return std::optional<int64_t>();
    return std::optional<int64_t>(statement.int64(0));
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
    Statement statement = KV_TRY(prepare(sql));
    bool row = KV_TRY(statement.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(statement.text(0));
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

std::optional<DataStamp> data_stamp(sqlite3* db, uint64_t connection) {
    if (!db) return std::nullopt;
    unsigned int version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    return DataStamp{connection, version, sqlite3_total_changes64(db)};
}

std::optional<DataStamp> Connection::data_stamp() const {
    return store::data_stamp(db_, number_);
}
std::string Connection::error() const {
    return db_ ? sqlite3_errmsg(db_) : "database is closed";
}

}  // namespace kv::store
