// The full-text auxiliary function kv_bm25(table, sz): the row's bm25 score (lower is better),
// the same value as FTS5's own bm25(table) with every column weighing 1, for a caller that
// ranks every row a query matches. FTS5's bm25 looks the row's length up in the table's
// docsize shadow table once per row, which is half the cost of ranking a word that stands in
// most rows; kv_bm25 takes that length from `sz`, the docsize row's blob, which the caller
// joins in row order:
//
//   SELECT f.rowid, kv_bm25(snapshots_fts, d.sz) FROM snapshots_fts f
//   CROSS JOIN snapshots_fts_docsize d ON d.id = f.rowid WHERE snapshots_fts MATCH ?1
//
// A `sz` that is not a well-formed blob of column sizes is the statement's error. Registered on
// the store's connection by Store::open; called on the thread that steps the statement, under
// the Store lock.
#pragma once

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

[[nodiscard]] Status register_rank_function(Connection& db);

}  // namespace kv::store
