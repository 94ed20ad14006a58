// A time bound on the statements that one search runs: a statement built from a caller's text
// (a long query, a match that reads most of an index) must not hold the Store lock for minutes
// while every other command waits. While a `TimeBound` lives, SQLite's progress handler on its
// connection interrupts any statement of that connection still running past the bound, and the
// statement fails with the bound's sentence instead of SQLite's "interrupted".
//
// Made and ended on the thread that uses the connection, under the Store lock, around the
// statements it bounds; one connection has one handler, so a bound made inside another one on
// the same connection leaves the outer bound in force.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

class Connection;

// How long one search's statements may run before they are stopped.
inline constexpr std::chrono::milliseconds kSearchTimeBound{2'000};

// What a search stopped at its bound answers.
inline constexpr std::string_view kSearchTooLong =
    "The search took longer than 2 seconds and was stopped. Try fewer or longer words.";

class TimeBound {
  public:
    TimeBound(Connection& db, std::chrono::milliseconds limit = kSearchTimeBound,
              std::string_view sentence = kSearchTooLong);
    ~TimeBound();
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;

  private:
    friend int time_bound_progress(void* bound);
    friend std::optional<std::string> time_bound_sentence(sqlite3* db);
    sqlite3* db_ = nullptr;  // null for a bound inside another one: it changes nothing
    std::chrono::steady_clock::time_point deadline_;
    std::string_view sentence_;
    bool expired_ = false;
};

// The sentence of the bound that interrupted a statement of `db`, when one did; called by the
// database layer for a statement that failed with SQLITE_INTERRUPT.
[[nodiscard]] std::optional<std::string> time_bound_sentence(sqlite3* db);

}  // namespace kv::store
