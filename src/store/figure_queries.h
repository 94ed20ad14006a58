// The two runners through which the Explore figures pass their statements: a per-day series
// and one number. They run only statements written into the store's own source (OwnStatement
// is made only from a constant), never a text that came from outside. Called under the Store
// lock, on the caller's thread; each statement is prepared for the call and finalised after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

class OwnStatement {
  public:
    consteval OwnStatement(const char* sql) : sql_(sql) {}  // NOLINT(google-explicit-constructor)
    [[nodiscard]] constexpr std::string_view sql() const { return sql_; }

  private:
    std::string_view sql_;
};

// Runs the statement with ?1 = since. Each row must give two integers, the start of a local day
// (local_day_start) and a number; the start becomes its day key ("YYYY-MM-DD"), in row order.
// A value of another type is the error.
[[nodiscard]] Result<std::vector<std::pair<std::string, int64_t>>> query_rows(
    Connection& db, OwnStatement statement, int64_t since);

// Runs a statement without parameters and reads column 0 of its first row as an integer. A
// statement with parameters fails with the wrong-parameter-count error, no row with kNoRows.
[[nodiscard]] Result<int64_t> query_one_value(Connection& db, OwnStatement statement);

}  // namespace kv::store
