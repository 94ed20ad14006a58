// A long read made ahead of a write: the read on the read connection, the Store lock free
// meanwhile, and the write under the Store lock from what was read, only when nothing was
// written in between.
//
// `read_ahead(state, read)` notes how far the writing connection had written (under the Store
// lock, for a moment), runs `read` (called with a store::Store&, and only reading) on the
// connection of reads ahead of a write (store::Store::ahead_reader) in one read transaction
// begun afterwards, then takes the Store lock again and
// hands it back, held, with the read's result and `current`: true when the writing connection
// wrote nothing from the note until now, so that the read saw the very state the caller now
// holds. When `current` is false the caller does its reads again under the lock. Without a read
// connection `read` runs under the Store lock and is current.
//
// `read_ahead(state, tables, read)` also watches the writing connection for its rows of
// `tables` written meanwhile (store::Connection::watch_rows): when the read is not current
// only because the writing connection itself wrote, `written` holds those rows, so that the
// caller reads again just them; none when another connection wrote, a restore came between or
// the watch saw too many rows.
//
// The read connection must begin a new read transaction for this: a statement left stepping
// on it from an earlier read would keep it on that older state. Such statements are reset
// first (none is in use while the read lock is held); if the connection still is inside a
// transaction, the read is not current.
//
// Any thread; never call it holding the Store lock or the read lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "state/app_state.h"
#include "store/store.h"

namespace kv::state {

template <class T>
struct ReadAhead {
    T read;
    bool current = false;
    base::Guard<store::Store> store;
    std::optional<store::WrittenRows> written;  // only with watched tables, see above
};

namespace detail {

// How far the database has been written, as the writing connection sees it: the rows it
// changed since it was opened, the commits of any other connection (SQLite's data_version),
// and whether it sits outside any transaction (a mark taken inside one could see its writes
// go on). A mark that cannot be read is never equal to another.
struct WriteMark {
    int64_t rows = 0;
    int64_t others = -1;
    bool outside = false;
    bool operator==(const WriteMark& other) const {
        return others >= 0 && rows == other.rows && others == other.others &&
               outside == other.outside;
    }
};

inline WriteMark write_mark(store::Store& store) {
    sqlite3* db = store.db().handle();
    auto version = store.db().query_int64("PRAGMA data_version");
    return WriteMark{sqlite3_total_changes64(db), version && *version ? **version : -1,
                     sqlite3_get_autocommit(db) != 0};
}

// Resets the statements left stepping on a connection that has no transaction of its own
// open; true when the connection is then outside any read or write transaction.
inline bool leave_old_reads(sqlite3* db) {
    if (sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE) return true;
    if (!sqlite3_get_autocommit(db)) return false;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    return sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
}

}  // namespace detail

template <class F>
auto read_ahead(AppState& state, std::vector<std::string> watched, F&& read)
    -> ReadAhead<decltype(read(std::declval<store::Store&>()))> {
    using T = decltype(read(std::declval<store::Store&>()));
    std::shared_ptr<base::Guarded<store::Store>> reader;
    detail::WriteMark before;
    std::optional<uint64_t> watch;
    {
        auto store = base::lock(state.store);
        reader = store->ahead_reader();
        if (!reader) {
            T result = read(*store);
            return ReadAhead<T>{std::move(result), true, std::move(store), std::nullopt};
        }
        before = detail::write_mark(*store);
        if (!watched.empty()) watch = store->db().watch_rows(std::move(watched));
    }
    std::optional<T> result;
    bool fresh = false;
    {
        auto held = base::lock(*reader);
        store::Store& on_reader = *held;
        fresh = detail::leave_old_reads(on_reader.db().handle());
        result.emplace(on_reader.read_transaction([&] { return read(on_reader); }));
    }
    auto store = base::lock(state.store);
    std::optional<store::WrittenRows> written;
    if (watch) written = store->db().end_watch(*watch);
    // A restore in between put another Store (and read connection) in place.
    const bool same = store->ahead_reader() == reader;
    const detail::WriteMark after = detail::write_mark(*store);
    const bool current = fresh && same && before.outside && after == before;
    // Only this connection wrote since the mark, and the watch saw every row it wrote.
    const bool only_ours = fresh && same && before.outside && after.outside && before.others >= 0 &&
                           after.others == before.others;
    if (!only_ours || current) written.reset();
    return ReadAhead<T>{std::move(*result), current, std::move(store), std::move(written)};
}

template <class F>
auto read_ahead(AppState& state, F&& read)
    -> ReadAhead<decltype(read(std::declval<store::Store&>()))> {
    return read_ahead(state, {}, std::forward<F>(read));
}

}  // namespace kv::state
