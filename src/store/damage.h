// Damage of the database found while the program runs: a page that SQLite finds malformed or
// whose HMAC does not match (SQLITE_CORRUPT, or SQLITE_ERROR without words of its own), or a first
// page that no longer reads (SQLITE_NOTADB). The first statement of the Store's connection that
// meets it stops every later write on that connection (PRAGMA query_only), so that nothing more is
// written into a damaged file, and the damage is logged once with the sentence the user sees; from
// then on every failing statement of that connection answers that sentence instead of SQLite's
// words. The memory engine shows it in the status and on the notch (engine/database_health.h).
//
// A write refused for lack of space is logged once per kind of write: the command, job or
// thread that wrote (`WriteKind`, else the thread's name), with the words it answered. A full
// disk refuses every write until space is freed, and a line for every refusal would fill the
// log (on that same disk); a line per kind still tells which parts of the program lost writes.
//
// `watch` is called by `Store::open` for the Store's connection, `failure_text` by the database
// layer on every failing statement of any connection (only the watched one counts), `report`
// and `forget` by anyone. Process-wide state behind its own lock, a leaf lock: safe under the
// Store lock, from any thread.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::store {

// From now on damage met on `db` (the Store's connection to the file at `path`) counts.
void watch_for_damage(sqlite3* db, const std::filesystem::path& path);

// The connection closes: it is watched no more (the damage found stays reported).
void stop_watching(sqlite3* db);

// What a failed statement of `db` answers: SQLite's message ("database is closed" without `db`), or
// the damage sentence when the watched connection met damage (this failure, with `rc`
// SQLITE_CORRUPT or SQLITE_NOTADB, or an earlier one) and this failure is damage or a write refused
// since. Its kind is what `rc` says (`sqlite_error_kind`); the damage sentence's is corrupt.
[[nodiscard]] Error failure_text(sqlite3* db, int rc);

// The kind of a failure with SQLite's (primary or extended) result code `rc`: corrupt
// (SQLITE_CORRUPT), not_a_database (SQLITE_NOTADB), no_space (SQLITE_FULL), cannot_open
// (SQLITE_CANTOPEN, SQLITE_IOERR, SQLITE_PERM, SQLITE_READONLY), none for the others.
[[nodiscard]] ErrorKind sqlite_error_kind(int rc);

// Damage found by the integrity check of another connection to the watched file: the same log
// line and sentence. `detail` (the check's first line) goes to the log only. The caller then
// stops the writes of the Store's connection under the Store lock (`stop_writes_after_damage`):
// this function never touches a connection that another thread may be using.
void report_damage_found(const std::string& detail);

// Under the caller's Store lock: PRAGMA query_only on the Store's connection when damage was
// reported.
void stop_writes_after_damage(sqlite3* db);

// The sentence, once damage was met.
[[nodiscard]] std::optional<std::string> damage_report();

// Forgets the damage found and the lack of space logged; the watched connection stays (for tests).
void forget_damage();

// Names the kind of write that runs on the calling thread while it lives (a command's name,
// "backup", "memory engine"); the kind in place before comes back when it ends. `kind` must
// outlive the guard. One guard per scope, on the thread that made it.
class WriteKind {
  public:
    explicit WriteKind(std::string_view kind);
    ~WriteKind();
    WriteKind(const WriteKind&) = delete;
    WriteKind& operator=(const WriteKind&) = delete;

  private:
    std::string_view previous_;
};

// The calling thread's kind of write: the innermost `WriteKind`, else the thread's name.
[[nodiscard]] std::string write_kind();

// Whether an error says that a write was refused for lack of space: its kind no_space (SQLite's
// SQLITE_FULL, the system's ENOSPC and EDQUOT where our own writes fail). An error of no kind (a
// sentence kept as text only) is told by its words, as the second form does.
[[nodiscard]] bool is_lack_of_space(const Error& error);
// Whether a sentence holds those failures' words: SQLite's "database or disk is full", the
// system's ENOSPC and EDQUOT ("No space left on device", "Disk quota exceeded").
[[nodiscard]] bool is_lack_of_space(std::string_view words);

// Whether a failure of `kind` answering `error` is to be logged: always, unless it is a lack of
// space and one of the same kind was logged before in this run (the first one is noted here).
[[nodiscard]] bool worth_logging(std::string_view kind, const Error& error);

}  // namespace kv::store
