// The file search: three ranked lists of chunk ids (file names, full text, meaning) fused by
// reciprocal rank, read back as one hit per file. Also the lazy build of the file index from
// file_vectors. Query words reach SQL only as bound parameters: the full-text terms are quoted
// pieces of letters and digits, the name terms bound texts. The search runs on the caller's
// thread (under the lock of the Store it is called on), and the meaning list's scan of the
// in-memory index on a thread of its own meanwhile, under the vector cells' mutex.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "store/columns.h"
#include "store/file_index.h"
#include "store/fts_rank.h"
#include "store/knowledge_records.h"
#include "store/memory_search.h"
#include "store/store.h"
#include "store/time_bound.h"

namespace kv::store {
namespace {

// The ids of the chunks the match finds, in id order: only the match, no ranking.
constexpr std::string_view kMatchIdsSql =
    "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1";

// The chunks the match finds from id ?2 on, in id order, each with its bm25 score
// (store/fts_rank.h): the chunks' lengths come in id order from the docsize table beside the
// matches, not one lookup each.
constexpr std::string_view kMatchSql =
    "SELECT f.rowid, kv_bm25(file_chunks_fts, d.sz, 'file_chunks_fts', ?1) FROM file_chunks_fts f "
    "CROSS JOIN file_chunks_fts_docsize d ON d.id = f.rowid WHERE file_chunks_fts MATCH ?1 AND "
    "f.rowid >= ?2";

}  // namespace

// Two reads of the match, both in id order (a read in falling id order costs several times
// more a row): the ids alone, to find the oldest of the newest `most_ranked`; then the chunks
// from that one on, ranked, with a heap of the best kept instead of a sorter of every match.
Result<std::vector<int64_t>> best_text_chunks(Connection& db, const std::string& match,
                                              int64_t limit, int64_t most_ranked) {
    const auto most = static_cast<size_t>(std::max<int64_t>(limit, 0));
    std::vector<int64_t> ids;
    if (most == 0 || most_ranked <= 0) return ids;
    int64_t first_ranked = std::numeric_limits<int64_t>::min();
    {
        auto* all = KV_TRY(db.cached(kMatchIdsSql));
        all->bind(1, match);
        // The newest `most_ranked` ids seen so far, in a ring; `seen` counts every id.
        const auto window = static_cast<size_t>(most_ranked);
        std::vector<int64_t> newest;
        size_t seen = 0;
        auto read = [&]() -> Status {
            while (KV_TRY(all->step())) {
                const int64_t id = KV_TRY(read_int64(*all, 0));
                if (newest.size() < window) {
                    newest.push_back(id);
                } else {
                    newest[seen % window] = id;
                }
                ++seen;
            }
            return ok();
        };
        const Status read_all = read();
        all->reset();  // after an error too, so that no read stays open on the connection
        KV_TRY(read_all);
        if (seen == 0) return ids;
        if (seen > window) first_ranked = newest[seen % window];
    }
    auto* select = KV_TRY(db.cached(kMatchSql));
    select->bind_all(match, first_ranked);
    // The match gives the chunks in id order, so of equal scores the lower id is kept, as
    // ORDER BY bm25(...) LIMIT keeps it.
    BestRows best(most);
    auto read = [&]() -> Status {
        while (KV_TRY(select->step()))
            best.add(KV_TRY(read_real(*select, 1)), KV_TRY(read_int64(*select, 0)));
        return ok();
    };
    const Status read_all = read();
    select->reset();  // after an error too, so that no read stays open on the connection
    KV_TRY(read_all);
    for (const BestRows::Row& row : best.take()) ids.push_back(row.rowid);
    return ids;
}

namespace {

// The first chunks of the newest files whose names hold every term. The files are sorted
// alone and each one's first chunk is looked up only until the list is full: read the other
// way round (every chunk checked for its order, then its file), the statement would scan the
// whole chunk table on every search.
Result<std::vector<int64_t>> name_chunks(Connection& db, const std::vector<std::string>& terms) {
    auto* select =
        KV_TRY(db.cached(fmt::format("SELECT f.id FROM files f WHERE {} ORDER BY f.mtime DESC",
                                     file_name_clause(terms.size()))));
    for (size_t i = 0; i < terms.size(); ++i) select->bind(static_cast<int>(i + 1), terms[i]);
    auto* first = KV_TRY(db.cached("SELECT id FROM file_chunks WHERE file_id = ?1 AND ord = 0"));
    const auto most = static_cast<size_t>(kNameHits);
    std::vector<int64_t> ids;
    auto read = [&]() -> Status {
        while (ids.size() < most && KV_TRY(select->step())) {
            first->reset();
            first->bind(1, KV_TRY(read_int64(*select, 0)));
            while (ids.size() < most && KV_TRY(first->step()))
                ids.push_back(KV_TRY(read_int64(*first, 0)));
        }
        return ok();
    };
    const Status read_all = read();
    // Both are left before their last row: reset, so that no read stays open on the connection.
    first->reset();
    select->reset();
    KV_TRY(read_all);
    return ids;
}

constexpr std::string_view kFileVectorsSelect = "SELECT chunk_id, vec FROM file_vectors";

}  // namespace

Result<std::vector<FileHit>> FileStore::search_files(
    std::string_view query, const std::optional<std::vector<float>>& query_vector, uint32_t limit) {
    const size_t vector_limit = static_cast<size_t>(limit) * 12;
    // The meaning list is scored on a thread of its own while this one reads the word lists.
    std::unique_ptr<VectorScan> meaning;
    if (query_vector)
        meaning = KV_TRY(
            start_vector_scan(&VectorCells::file, kFileVectorsSelect, *query_vector, vector_limit));
    // The query's statements are bounded; the load of the vector index above is not.
    const TimeBound bound(db_);

    std::unordered_map<int64_t, double> scores;
    const FileQueryWords words = file_query_words(query);
    if (!words.fts_terms.empty()) {
        const int64_t text_limit = static_cast<int64_t>(limit) * 6;
        std::vector<int64_t> matched =
            KV_TRY(best_text_chunks(db_, all_terms(words.fts_terms), text_limit, kRankedChunks));
        if (matched.empty() && words.fts_terms.size() >= 2)
            matched =
                KV_TRY(best_text_chunks(db_, any_term(words.fts_terms), text_limit, kRankedChunks));
        std::vector<int64_t> ranked;
        if (!words.name_terms.empty()) ranked = KV_TRY(name_chunks(db_, words.name_terms));
        ranked.insert(ranked.end(), matched.begin(), matched.end());
        for (size_t r = 0; r < ranked.size(); ++r)
            scores[ranked[r]] += 1.0 / (kRankOffset + static_cast<double>(r));
    }
    if (meaning) {
        const std::vector<std::pair<int64_t, float>> nearest = KV_TRY(finish_vector_scan(*meaning));
        for (size_t r = 0; r < nearest.size(); ++r) {
            if (nearest[r].second < kFileSimilarityFloor) break;
            scores[nearest[r].first] += 1.0 / (kRankOffset + static_cast<double>(r));
        }
    }

    std::vector<std::pair<int64_t, double>> order(scores.begin(), scores.end());
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });

    auto* row = KV_TRY(db_.cached(
        "SELECT f.id, f.path, f.name, f.ext, f.mtime, f.size, substr(c.text, 1, ?2), f.url, c.id "
        "FROM file_chunks c JOIN files f ON f.id = c.file_id WHERE c.id = ?1"));
    std::vector<FileHit> hits;
    std::unordered_set<int64_t> files_seen;
    for (const auto& [chunk_id, score] : order) {
        if (hits.size() >= limit) break;
        row->reset();
        row->bind_all(chunk_id, static_cast<int64_t>(kSnippetChars));
        if (!KV_TRY(row->step())) continue;  // deleted since the lists were read
        FileHit hit = KV_TRY(file_hit_from_row(*row));
        if (!files_seen.insert(hit.file_id).second) continue;
        hits.push_back(std::move(hit));
    }
    row->reset();
    return hits;
}

}  // namespace kv::store
