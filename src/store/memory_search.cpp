#include "store/memory_search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "store/columns.h"
#include "store/fts_rank.h"
#include "store/memory_card.h"
#include "store/memory_queries.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {
namespace {

// The time a card stands for: a single card its own span; a card that the card queries merged
// already carries the sum over its members.
int64_t card_time(const MemoryCard& card) {
    return card.sessions > 1 ? card.total_ms : card.ended_at - card.started_at;
}

// Cards of one group key close in time become one card. Unlike merge_sessions a gap in either
// direction counts and the first card keeps its texts and lists; the folded card brings all
// its ids, sessions and time along (a card from cards_between may be a session already).
std::vector<MemoryCard> fold_by_group(std::vector<MemoryCard> cards) {
    std::vector<MemoryCard> result;
    for (MemoryCard& card : cards) {
        MemoryCard* into = nullptr;
        for (MemoryCard& held : result) {
            if (held.group_key == card.group_key &&
                std::llabs(held.started_at - card.ended_at) <= kSessionGapMs) {
                into = &held;
                break;
            }
        }
        if (!into) {
            card.total_ms = card_time(card);
            result.push_back(std::move(card));
            continue;
        }
        into->sessions += card.sessions;
        into->total_ms += card_time(card);
        into->ids.insert(into->ids.end(), card.ids.begin(), card.ids.end());
        into->started_at = std::min(into->started_at, card.started_at);
    }
    return result;
}

// The full-text hits with their bm25 scores (store/fts_rank.h). A common word matches tens of
// thousands of memories: each row's length comes from the docsize table in the same pass, in
// row order, instead of one lookup per row (CROSS JOIN keeps the planner to that order).
constexpr std::string_view kMatchSelect =
    "SELECT f.rowid, kv_bm25(memories_fts, d.sz, 'memories_fts', ?1) FROM memories_fts f "
    "CROSS JOIN memories_fts_docsize d ON d.id = f.rowid WHERE memories_fts MATCH ?1";
// Which of the hits count, from the small index of the condition's columns, not from the
// memories table, whose pages are many and each one decrypted on a read. The ids are integers
// written in decimal.
constexpr std::string_view kCountsSelect =
    "SELECT m.id FROM memories m INDEXED BY idx_memories_kept WHERE m.id IN ({}) AND {}";
// The check of one hit, for the last resort below.
constexpr std::string_view kCountSelect =
    "SELECT 1 FROM memories m INDEXED BY idx_memories_kept WHERE m.id = ?1 AND {}";
// The first pool of the best hits before any is checked, and the largest pool before the
// search checks every hit that would be kept as it goes.
constexpr int64_t kPoolSlack = 16;
constexpr int64_t kLargestPool = 4'096;

// The rows of a ranked match in the match's order, each handed to `each(score, rowid)`: those
// of `match` run with `expression` (and the phrases it sums), or rows read already.
auto statement_rows(Statement& match, std::string expression,
                    std::optional<std::string> summed = std::nullopt) {
    return [&match, expression = std::move(expression),
            summed = std::move(summed)](auto&& each) -> Status {
        match.reset();
        match.bind(1, expression);
        if (summed) match.bind(2, *summed);
        auto read = [&]() -> Status {
            while (KV_TRY(match.step())) {
                const double score = KV_TRY(read_real(match, 1));
                const int64_t rowid = KV_TRY(read_int64(match, 0));
                KV_TRY(each(score, rowid));
            }
            return ok();
        };
        const Status read_all = read();
        match.reset();  // after an error too, so that no read stays open on the connection
        return read_all;
    };
}
auto rows_read(const std::vector<BestRows::Row>& rows) {
    return [&rows](auto&& each) -> Status {
        for (const BestRows::Row& row : rows) KV_TRY(each(row.score, row.rowid));
        return ok();
    };
}

// The `limit` best hits of the match that count, best (lowest score) first, as ORDER BY
// bm25(memories_fts) LIMIT over the hits that count would give them: hits of equal score in the
// order the match gave them (row order). The best hits are ranked first without the check and
// then checked in one statement; only when too few of them count is the pool made larger (most
// memories are kept, so one pass is the rule). A match whose best thousands are mostly left out
// is read once more with a check of each hit that would be kept.
template <class Rows>
Result<std::vector<BestRows::Row>> best_matches(Connection& db, Rows&& rows,
                                                std::string_view condition, int64_t limit) {
    std::vector<BestRows::Row> ids;
    if (limit <= 0) return ids;
    for (int64_t pool = limit * 2 + kPoolSlack; pool <= kLargestPool; pool *= 4) {
        BestRows best(static_cast<size_t>(pool));
        int64_t matched = 0;
        auto pool_all = [&](double score, int64_t rowid) -> Status {
            ++matched;
            best.add(score, rowid);
            return ok();
        };
        KV_TRY(rows(pool_all));
        const std::vector<BestRows::Row> pooled_rows = best.take();
        if (pooled_rows.empty()) return ids;
        std::vector<int64_t> pooled;
        for (const BestRows::Row& row : pooled_rows) pooled.push_back(row.rowid);
        Statement counts =
            KV_TRY(db.prepare(fmt::format(kCountsSelect, fmt::join(pooled, ","), condition)));
        std::unordered_set<int64_t> counted;
        while (KV_TRY(counts.step())) counted.insert(KV_TRY(read_int64(counts, 0)));
        for (const BestRows::Row& row : pooled_rows)
            if (counted.contains(row.rowid) && ids.size() < static_cast<size_t>(limit))
                ids.push_back(row);
        // Enough, or every hit of the match was in the pool.
        if (ids.size() == static_cast<size_t>(limit) || matched <= pool) return ids;
        ids.clear();
    }
    BestRows best(static_cast<size_t>(limit));
    Statement count = KV_TRY(db.prepare(fmt::format(kCountSelect, condition)));
    auto check_each = [&](double score, int64_t rowid) -> Status {
        if (!best.would_keep(score)) return ok();
        count.reset();
        count.bind(1, rowid);
        if (KV_TRY(count.step())) best.add(score, rowid);
        count.reset();
        return ok();
    };
    KV_TRY(rows(check_each));
    return best.take();
}

std::vector<int64_t> row_ids(const std::vector<BestRows::Row>& rows) {
    std::vector<int64_t> ids;
    for (const BestRows::Row& row : rows) ids.push_back(row.rowid);
    return ids;
}

std::string join_terms(const std::vector<std::string>& terms, std::string_view separator) {
    std::string joined;
    for (const std::string& term : terms) {
        if (!joined.empty()) joined += separator;
        joined += term;
    }
    return joined;
}

// The any-term match read over fewer memories. A term found in most memories adds little to
// any memory's score and is the longest to read. The most found terms stand apart: the match is
// read over the memories that hold a rarer term, with the common terms on the other side of an
// AND beside the rarer ones (so that they are sought only at those memories, yet their
// occurrences count), and the scores add up the phrases of the full match in its order, to the
// last bit. When at least `limit` of those memories count and the last of them scores more than
// the common terms can give a memory together, no memory that holds only common terms can be
// among the best, and the rows are the full match's. Otherwise fewer terms stand apart, as many
// as the score reached leaves out for sure, or the full match is read.
constexpr std::string_view kPhraseRowsSelect =
    "SELECT kv_phrase_rows(memories_fts, 'memories_fts', ?1) FROM memories_fts WHERE "
    "memories_fts MATCH ?1 LIMIT 1";
constexpr std::string_view kSummedMatchSelect =
    "SELECT f.rowid, kv_bm25(memories_fts, d.sz, 'memories_fts', ?1, ?2) FROM memories_fts f "
    "CROSS JOIN memories_fts_docsize d ON d.id = f.rowid WHERE memories_fts MATCH ?1";

// "rows n0 n1 ..." as numbers; none when a piece is not a number.
std::optional<std::vector<int64_t>> read_counts(std::string_view text) {
    std::vector<int64_t> numbers;
    for (std::string_view piece : base::split_white_space(text)) {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        numbers.push_back(value);
    }
    return numbers;
}

// `memo`, when given, is left with every row of the full match when the full match is read.
Result<std::vector<int64_t>> best_any_matches(Connection& db, Statement& match,
                                              std::string_view condition,
                                              const std::vector<std::string>& terms, int64_t limit,
                                              MatchMemo* memo) {
    const std::string expression = join_terms(terms, " OR ");
    auto full = [&]() -> Result<std::vector<int64_t>> {
        if (!memo)
            return row_ids(
                KV_TRY(best_matches(db, statement_rows(match, expression), condition, limit)));
        std::vector<BestRows::Row> all;
        KV_TRY(statement_rows(match, expression)([&](double score, int64_t rowid) -> Status {
            all.push_back({score, rowid});
            return ok();
        }));
        // Read after the match: where the database stood for it (the connection learns of
        // another connection's commit only when its next read begins).
        const std::optional<DataStamp> stamp = db.data_stamp();
        std::vector<int64_t> best =
            row_ids(KV_TRY(best_matches(db, rows_read(all), condition, limit)));
        if (stamp) *memo = MatchMemo{*stamp, std::string(condition), terms, std::move(all), 0};
        return best;
    };
    if (limit <= 0) return std::vector<int64_t>();
    Statement probe = KV_TRY(db.prepare(kPhraseRowsSelect));
    probe.bind(1, expression);
    if (!KV_TRY(probe.step())) return std::vector<int64_t>();  // nothing matches
    const std::optional<std::vector<int64_t>> counts = read_counts(KV_TRY(read_text(probe, 0)));
    probe.reset();
    if (!counts || counts->size() != terms.size() + 1) return full();
    std::vector<double> idf;
    for (size_t i = 0; i < terms.size(); ++i)
        idf.push_back(bm25_idf((*counts)[0], (*counts)[i + 1]));
    std::vector<size_t> by_idf(terms.size());
    std::iota(by_idf.begin(), by_idf.end(), size_t{0});
    std::stable_sort(by_idf.begin(), by_idf.end(),
                     [&](size_t a, size_t b) { return idf[a] < idf[b]; });
    // bound[k]: the most the k most found terms add to a memory's score together; rarer[k]: at
    // most how many memories hold one of the others.
    const size_t m = terms.size();
    std::vector<double> bound(m, 0.0);
    std::vector<int64_t> rarer(m + 1, 0);
    for (size_t k = 1; k < m; ++k) bound[k] = bound[k - 1] + idf[by_idf[k - 1]] * (kBm25K1 + 1.0);
    for (size_t k = m; k-- > 0;) rarer[k] = rarer[k + 1] + (*counts)[by_idf[k] + 1];
    // Room for the rounding of a sum.
    auto below = [&](size_t k, double score) { return bound[k] * (1 + 1e-9) + 1e-12 < score; };

    auto narrowed = [&](size_t common) -> Result<std::vector<BestRows::Row>> {
        std::vector<std::string> rare;
        std::vector<std::string> frequent;
        std::vector<size_t> phrase(m);  // each term's phrase in the narrowed match
        for (size_t k = common; k < m; ++k) {
            phrase[by_idf[k]] = rare.size();
            rare.push_back(terms[by_idf[k]]);
        }
        for (size_t k = 0; k < common; ++k) {
            phrase[by_idf[k]] = rare.size() + frequent.size();
            frequent.push_back(terms[by_idf[k]]);
        }
        const std::string narrow_match =
            fmt::format("({}) AND ({} OR {})", join_terms(rare, " OR "),
                        join_terms(frequent, " OR "), join_terms(rare, " OR "));
        const std::string summed = fmt::format("{}", fmt::join(phrase, " "));
        Statement narrow = KV_TRY(db.prepare(kSummedMatchSelect));
        return best_matches(db, statement_rows(narrow, narrow_match, summed), condition, limit);
    };
    // The most common terms that a memory holding one rarer term once would likely outscore,
    // leaving enough memories to fill the list. When the score reached is not enough, it still
    // tells how many terms can stand apart for sure: every list of more memories reaches at
    // least that score, so a second reading with the terms it outdoes gives the full match's.
    size_t common = 0;
    for (size_t k = m - 1; k >= 1 && common == 0; --k)
        if (below(k, idf[by_idf[k]]) && rarer[k] >= limit) common = k;
    if (common == 0) return full();
    std::vector<BestRows::Row> best = KV_TRY(narrowed(common));
    if (best.size() < static_cast<size_t>(limit)) return full();
    const double reached = -best.back().score;  // scores are negated sums
    if (below(common, reached)) return row_ids(best);
    for (size_t k = common - 1; k >= 1; --k) {
        if (!below(k, reached)) continue;
        best = KV_TRY(narrowed(k));
        if (best.size() == static_cast<size_t>(limit) && below(k, -best.back().score))
            return row_ids(best);
        break;
    }
    return full();
}

// Each row of the any-term match of `terms`, the terms of `memo` followed by more, from the rows
// the memo keeps and the rows of the terms added: a row's score is the kept one (0 for a row
// the kept terms do not find) with the added phrases' terms added in their order, as the full
// match adds them, so every score is the same to the last bit. None when the database has moved
// since the memo was made, or the rows do not come in row order or their terms do not read:
// the caller then reads the match in full.
constexpr std::string_view kPartsSelect =
    "SELECT f.rowid, kv_bm25_parts(memories_fts, d.sz, 'memories_fts', ?1) FROM memories_fts f "
    "CROSS JOIN memories_fts_docsize d ON d.id = f.rowid WHERE memories_fts MATCH ?1";

Result<std::optional<std::vector<BestRows::Row>>> rows_after_memo(
    Connection& db, const MatchMemo& memo, const std::vector<std::string>& terms) {
    using Rows = std::optional<std::vector<BestRows::Row>>;
    const std::vector<std::string> added(terms.begin() + static_cast<ptrdiff_t>(memo.terms.size()),
                                         terms.end());
    Statement parts = KV_TRY(db.prepare(kPartsSelect));
    parts.bind(1, join_terms(added, " OR "));
    const std::vector<BestRows::Row>& kept = memo.rows;
    std::vector<BestRows::Row> rows;
    rows.reserve(kept.size());
    size_t next = 0;
    std::optional<int64_t> last;
    // Once the statement reads, the connection knows of every commit before its read.
    bool row = KV_TRY(parts.step());
    if (db.data_stamp() != memo.stamp) return Rows();
    for (; row; row = KV_TRY(parts.step())) {
        const int64_t rowid = KV_TRY(read_int64(parts, 0));
        const std::span<const uint8_t> blob = parts.blob_view(1);
        if ((last && rowid <= *last) || blob.size() != added.size() * sizeof(double)) return Rows();
        last = rowid;
        while (next < kept.size() && kept[next].rowid < rowid) rows.push_back(kept[next++]);
        double sum = 0.0;  // scores are negated sums
        if (next < kept.size() && kept[next].rowid == rowid) sum = -kept[next++].score;
        for (size_t i = 0; i < added.size(); ++i) {
            double part = 0;
            std::memcpy(&part, blob.data() + i * sizeof(double), sizeof(double));
            sum += part;
        }
        rows.push_back({-1.0 * sum, rowid});
    }
    rows.insert(rows.end(), kept.begin() + static_cast<ptrdiff_t>(next), kept.end());
    return Rows(std::move(rows));
}

}  // namespace

bool MatchMemo::leads_to(const std::optional<DataStamp>& now,
                         const std::vector<std::string>& longer) const {
    return now && *now == stamp && !terms.empty() && longer.size() > terms.size() &&
           std::equal(terms.begin(), terms.end(), longer.begin());
}

std::string all_terms(const std::vector<std::string>& terms) {
    return join_terms(terms, " ");
}
std::string any_term(const std::vector<std::string>& terms) {
    return join_terms(terms, " OR ");
}

Result<std::unordered_set<int64_t>> MemoryCardStore::pinned_memory_ids() {
    Statement select = KV_TRY(db_.prepare("SELECT id FROM memories WHERE pinned = 1"));
    std::unordered_set<int64_t> ids;
    while (KV_TRY(select.step())) ids.insert(KV_TRY(read_int64(select, 0)));
    return ids;
}

Result<std::vector<MemoryCard>> MemoryCardStore::search_memories(
    std::string_view query, const std::optional<std::vector<float>>& query_vector, bool kept_only,
    uint32_t limit, const std::optional<TimeWindow>& window, MatchMemo* memo) {
    const std::vector<std::string> terms = fts_terms(query);
    const int64_t candidates = static_cast<int64_t>(limit) * (window ? 12 : 4);
    const std::string_view condition = kept_only ? kKeptCondition : kAnyCondition;

    std::unordered_map<int64_t, double> scores;
    std::vector<int64_t> order;  // ids in the order they entered
    auto add = [&](int64_t id, double contribution) {
        auto [it, inserted] = scores.try_emplace(id, 0.0);
        if (inserted) order.push_back(id);
        it->second += contribution;
    };

    // The meaning list's scan of the in-memory index runs on a thread of its own while this one
    // reads the full-text lists.
    std::optional<MemoryVectorStore::MeaningScan> meaning;
    if (query_vector)
        meaning = KV_TRY(self().start_semantic_memories(*query_vector, kept_only,
                                                        static_cast<uint32_t>(candidates)));
    // From here on the statements are the query's; the load of the vector index above is the
    // program's own and may take longer on a first search.
    const TimeBound bound(db_);

    if (!terms.empty()) {
        // One statement serves both runs; the terms hold only letters and digits inside quotes,
        // so no text of the user's can change the match expression.
        Statement match = KV_TRY(db_.prepare(kMatchSelect));
        std::optional<std::vector<BestRows::Row>> rows;
        if (memo && memo->leads_to(db_.data_stamp(), terms))
            rows = KV_TRY(rows_after_memo(db_, *memo, terms));
        std::vector<int64_t> hits;
        // No memory that counts holds all the memo's terms, so none holds all of these.
        if (!rows || memo->condition != condition)
            hits = row_ids(KV_TRY(
                best_matches(db_, statement_rows(match, all_terms(terms)), condition, candidates)));
        if (hits.empty() && rows) {
            hits = row_ids(KV_TRY(best_matches(db_, rows_read(*rows), condition, candidates)));
            memo->terms = terms;
            memo->rows = std::move(*rows);
            ++memo->reused;
        } else if (hits.empty() && terms.size() >= 2) {
            hits = KV_TRY(best_any_matches(db_, match, condition, terms, candidates, memo));
        }
        for (size_t r = 0; r < hits.size(); ++r)
            add(hits[r], 1.0 / (kMemoryRankOffset + static_cast<double>(r)));
    }

    if (meaning) {
        const auto nearest = KV_TRY(self().finish_semantic_memories(*meaning));
        for (size_t r = 0; r < nearest.size(); ++r) {
            if (nearest[r].second < kVectorFloor) break;
            add(nearest[r].first, 1.0 / (kMemoryRankOffset + static_cast<double>(r)));
        }
    }

    // Only pinned candidates get the bonus, so only the candidates are asked: reading every
    // pinned id would scan the whole memories table (no index on pinned) in every search.
    if (!order.empty()) {
        Statement pinned = KV_TRY(db_.prepare(fmt::format(
            "SELECT id FROM memories WHERE pinned = 1 AND id IN ({})", fmt::join(order, ","))));
        while (KV_TRY(pinned.step()))
            scores[KV_TRY(read_int64(pinned, 0))] += 1.0 / kMemoryRankOffset;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return scores[a] > scores[b]; });

    // The candidates' cards in one statement (the ids are integers written in decimal), then
    // taken in the fused order; a candidate gone or not kept has no row.
    std::unordered_map<int64_t, MemoryCard> read;
    if (!order.empty()) {
        Statement read_cards =
            KV_TRY(db_.prepare(fmt::format("SELECT {} FROM memories m JOIN activities a ON a.id = "
                                           "m.activity_id WHERE m.id IN ({}) AND {}",
                                           kCardColumns, fmt::join(order, ","), condition)));
        while (KV_TRY(read_cards.step())) {
            MemoryCard card = KV_TRY(card_from_row(read_cards));
            read.emplace(card.id, std::move(card));
        }
    }
    std::vector<MemoryCard> cards;
    for (int64_t id : order) {
        auto it = read.find(id);
        if (it == read.end()) continue;
        MemoryCard& card = it->second;
        if (window && (card.started_at < window->from || card.started_at >= window->to)) continue;
        cards.push_back(std::move(card));
    }

    if (window && cards.size() < kWindowFillBelow) {
        std::vector<MemoryCard> recent = KV_TRY(cards_between(window->from, window->to, limit));
        // A card of the range may be a session that holds a card found already; taking it too
        // would list that memory twice and count its time twice.
        std::unordered_set<int64_t> held;
        for (const MemoryCard& card : cards) held.insert(card.ids.begin(), card.ids.end());
        for (MemoryCard& card : recent) {
            if (std::any_of(card.ids.begin(), card.ids.end(),
                            [&](int64_t id) { return held.contains(id); }))
                continue;
            held.insert(card.ids.begin(), card.ids.end());
            cards.push_back(std::move(card));
        }
    }

    std::vector<MemoryCard> result = fold_by_group(std::move(cards));
    if (result.size() > limit) result.resize(limit);
    return result;
}

}  // namespace kv::store
