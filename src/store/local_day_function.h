// The SQL function local_day_start(instant): the instant (ms since 1970) at which the local day
// of `instant` began, by the program's rule for local days (base/local_days.h): each instant
// with the offset in force at that instant, so a summer memory and a winter memory are each
// counted on their own local day, whatever the season of the query. Statements that count or
// group by local day use it (COUNT(DISTINCT local_day_start(a.started_at))) instead of one
// offset written into their text.
//
// NULL gives NULL; a value that is not an integer is the statement's error. The time-zone rules
// are read on every call (a changed TZ counts at once). Registered on the store's connection by
// Store::open, before the schema runs; the function is called on the thread that steps the
// statement, under the Store lock.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

// The instant, in ms, at which the local day of `instant_ms` began: its local midnight, or,
// when the clocks skipped that midnight, the first instant of the day. The day is the one
// base::local_day names (the instant cut to whole seconds toward zero first).
[[nodiscard]] int64_t local_day_start_ms(int64_t instant_ms);

[[nodiscard]] Status register_local_day_function(Connection& db);

}  // namespace kv::store
