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

// The local day of the instant as a number: days since 1970-01-01, local time. Two instants are
// as many calendar days apart as their numbers, whatever clock changes lie between them.
[[nodiscard]] int64_t local_day_number(int64_t instant_ms);

// The instant at which the local calendar day `year`-`month`-`day` began (as
// local_day_start_ms; the date is not checked, 31 April counts as 1 May).
[[nodiscard]] int64_t local_date_start_ms(int64_t year, int64_t month, int64_t day);

// The instant at which the local day `days` calendar days after the instant's own day began
// (0: the instant's own day).
[[nodiscard]] int64_t local_day_start_after_ms(int64_t instant_ms, int64_t days);

[[nodiscard]] Status register_local_day_function(Connection& db);

}  // namespace kv::store
