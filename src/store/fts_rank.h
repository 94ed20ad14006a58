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
// Called with two more texts, the table's name and the match expression (kv_bm25(snapshots_fts,
// d.sz, 'snapshots_fts', ?1)), it keeps each phrase's row count (the count that bm25's IDF needs,
// a pass over the phrase's whole list) for the next statements on the connection, until the
// database changes; the expression is then read as quoted terms joined by spaces, AND or OR,
// and any other expression counts its phrases afresh. A fifth argument, phrase numbers written
// in decimal and separated by spaces ('2 0 1'), makes the score the sum over those phrases alone,
// in that order: a caller that adds phrases to an expression only to see their rows' counts
// gets the score of the expression it stands for, to the last bit.
//
// kv_bm25_parts(table, sz, 'name', ?1) takes the same arguments as kv_bm25 without the fifth and
// gives each phrase's term of the row's score (bm25_term), in phrase order, as a blob of the
// machine's doubles: a caller that has the score of a match's first phrases adds the terms of
// the phrases that follow and gets the longer match's score to the last bit.
//
// kv_phrase_rows(table, 'name', ?1), on any row of a match, gives "rows n0 n1 ...": the table's
// rows and each phrase's rows, counted and kept as kv_bm25 does (the IDF of bm25_idf).
//
// A `sz` that is not a well-formed blob of column sizes is the statement's error. Registered on
// the store's connection by Store::open; called on the thread that steps the statement, under
// the Store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

[[nodiscard]] Status register_rank_function(Connection& db);

// bm25's k1, as FTS5 has it: a phrase adds less than its IDF times (k1 + 1) to a row's score.
inline constexpr double kBm25K1 = 1.2;
// bm25's b, as FTS5 has it.
inline constexpr double kBm25B = 0.75;
// A phrase's inverse document frequency as FTS5's bm25 has it, from the table's rows and the
// phrase's: 1e-6 for a phrase found in more than half the rows.
[[nodiscard]] double bm25_idf(int64_t rows, int64_t hits);
// What a phrase adds to a row's score, from its IDF, its occurrences in the row, and the row's and
// the table's mean length in tokens, as FTS5's bm25 computes it: kv_bm25 adds these up from 0 in
// phrase order and negates the sum.
[[nodiscard]] inline double bm25_term(double idf, double frequency, double row_tokens,
                                      double mean_length) {
    return idf * ((frequency * (kBm25K1 + 1.0)) /
                  (frequency + kBm25K1 * (1 - kBm25B + kBm25B * row_tokens / mean_length)));
}

// The `limit` best of the rows a ranked match gives, as ORDER BY score LIMIT would give them:
// lowest score first, and of equal scores the row added first. A heap holds them, the worst
// on top, so that no sorter holds every match of a common word. Not shared between threads.
class BestRows {
  public:
    struct Row {
        double score = 0;
        int64_t rowid = 0;
    };

    explicit BestRows(size_t limit) : limit_(limit) {}

    // Whether a row of `score`, added now, would be kept: a caller may leave out a costly check
    // of a row that would not.
    [[nodiscard]] bool would_keep(double score) const {
        return heap_.size() < limit_ || (limit_ > 0 && score < heap_.front().score);
    }
    void add(double score, int64_t rowid);
    // The rows kept, best first; none are left.
    [[nodiscard]] std::vector<Row> take();

  private:
    struct Entry {
        double score = 0;
        int64_t added = 0;  // the row's place among the rows added
        int64_t rowid = 0;
    };
    static bool better(const Entry& a, const Entry& b) {
        return a.score != b.score ? a.score < b.score : a.added < b.added;
    }

    size_t limit_;
    int64_t added_ = 0;
    std::vector<Entry> heap_;
};

}  // namespace kv::store
