#include "store/damage.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "store/open_sentences.h"

namespace kv::store {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::store";

struct Watch {
    sqlite3* db = nullptr;
    std::filesystem::path path;
    std::optional<std::string> sentence;
    std::set<std::string, std::less<>> full_logged;  // the kinds whose lack of space was logged
};

thread_local std::string_view current_kind;  // empty: none named on this thread

base::Guarded<Watch>& watch() {
    static auto* value = new base::Guarded<Watch>();
    return *value;
}

// Every later write of the connection fails at its start, before it touches the file.
void refuse_writes(sqlite3* db) {
    (void)sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
}

// Under the watch's lock: the sentence and the one log line.
void record(Watch& w, std::string_view detail) {
    if (w.sentence) return;
    w.sentence = fmt::format(kDamagedDatabase, w.path.string());
    KV_ERROR(kLog, "store: damage found ({}); writing stopped: {}", detail, *w.sentence);
}

}  // namespace

void watch_for_damage(sqlite3* db, const std::filesystem::path& path) {
    auto w = base::lock(watch());
    w->db = db;
    w->path = path;
    w->sentence.reset();
    w->full_logged.clear();
}

void stop_watching(sqlite3* db) {
    auto w = base::lock(watch());
    if (db && w->db == db) w->db = nullptr;
}

ErrorKind sqlite_error_kind(int rc) {
    switch (rc & 0xff) {
        case SQLITE_CORRUPT:
            return ErrorKind::corrupt;
        case SQLITE_NOTADB:
            return ErrorKind::not_a_database;
        case SQLITE_FULL:
            return ErrorKind::no_space;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return ErrorKind::cannot_open;
        default:
            return ErrorKind::none;
    }
}

Error failure_text(sqlite3* db, int rc) {
    if (!db) return "database is closed";
    std::string message = sqlite3_errmsg(db);
    const int primary = rc & 0xff;
    // A page whose HMAC fails reaches the statement as a bare SQLITE_ERROR: the codec sets no
    // message of its own, so SQLite's generic words are all there is. Every other SQLITE_ERROR
    // (a bad statement, a missing table) carries its own message.
    const bool codec_failure = primary == SQLITE_ERROR && message == sqlite3_errstr(SQLITE_ERROR);
    const bool damage = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || codec_failure;
    // A page that fails its HMAC is damage on any connection (the backup's own reader, say).
    const ErrorKind error_kind = codec_failure ? ErrorKind::corrupt : sqlite_error_kind(rc);
    auto w = base::lock(watch());
    if (!db || db != w->db) return Error(std::move(message), error_kind);
    if (primary == SQLITE_FULL) {
        std::string kind = write_kind();
        if (w->full_logged.insert(kind).second)
            KV_WARN(kLog, "store: a write of {} failed for lack of space: {}", kind, message);
    }
    if (damage && !w->sentence) {
        record(*w, message);
        refuse_writes(db);  // the thread of this statement is the connection's user
    }
    if (w->sentence && (damage || primary == SQLITE_READONLY))
        return Error(*w->sentence, ErrorKind::corrupt);
    // SQLite's "database or disk is full" says neither which disk nor that the file is whole.
    if (primary == SQLITE_FULL)
        return Error(fmt::format(kDiskFull, w->path.string()), ErrorKind::no_space);
    return Error(std::move(message), error_kind);
}

void report_damage_found(const std::string& detail) {
    auto w = base::lock(watch());
    if (w->path.empty()) return;
    record(*w, detail);
}

void stop_writes_after_damage(sqlite3* db) {
    if (db && damage_report()) refuse_writes(db);
}

std::optional<std::string> damage_report() {
    return base::lock(watch())->sentence;
}

void forget_damage() {
    auto w = base::lock(watch());
    w->sentence.reset();
    w->full_logged.clear();
}

WriteKind::WriteKind(std::string_view kind) : previous_(current_kind) {
    current_kind = kind;
}

WriteKind::~WriteKind() {
    current_kind = previous_;
}

std::string write_kind() {
    if (!current_kind.empty()) return std::string(current_kind);
    return base::thread_label();
}

bool is_lack_of_space(const Error& error) {
    if (error.kind() != ErrorKind::none) return error.kind() == ErrorKind::no_space;
    return is_lack_of_space(std::string_view(error));
}

bool is_lack_of_space(std::string_view error) {
    const std::string_view told = std::string_view(kDiskFull).substr(kDiskFull.find("} ") + 2);
    for (std::string_view words :
         {std::string_view(sqlite3_errstr(SQLITE_FULL)), std::string_view(std::strerror(ENOSPC)),
          std::string_view(std::strerror(EDQUOT)), told})
        if (error.find(words) != std::string_view::npos) return true;
    return false;
}

bool worth_logging(std::string_view kind, const Error& error) {
    if (!is_lack_of_space(error)) return true;
    return base::lock(watch())->full_logged.emplace(kind).second;
}

}  // namespace kv::store
