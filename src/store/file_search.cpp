// The file search: three ranked lists of chunk ids (file names, full text, meaning) fused by
// reciprocal rank, read back as one hit per file. Also the lazy build of the file index from
// file_vectors. Query words reach SQL only as bound parameters: the full-text terms are quoted
// pieces of letters and digits, the name terms bound texts.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "store/columns.h"
#include "store/file_index.h"
#include "store/knowledge_records.h"
#include "store/store.h"

namespace kv::store {
namespace {

constexpr std::string_view kMatchSql =
    "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 ORDER BY bm25(file_chunks_fts) LIMIT ?2";

std::string joined(const std::vector<std::string>& terms, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) out += separator;
        out += terms[i];
    }
    return out;
}

Result<std::vector<int64_t>> match_chunks(Connection& db, const std::string& expression, int64_t limit) {
    auto* match = KV_TRY(db.cached(kMatchSql));
    match->bind_all(expression, limit);
    std::vector<int64_t> ids;
    while (KV_TRY(match->step())) ids.push_back(KV_TRY(read_int64(*match, 0)));
    return ids;
}

// The first chunks of the newest files whose names hold every term. The files are sorted
// alone and each one's first chunk is looked up only until the list is full: read the other
// way round (every chunk checked for its order, then its file), the statement would scan the
// whole chunk table on every search.
Result<std::vector<int64_t>> name_chunks(Connection& db, const std::vector<std::string>& terms) {
    auto* select = KV_TRY(db.cached(fmt::format("SELECT f.id FROM files f WHERE {} ORDER BY f.mtime DESC",
                                                file_name_clause(terms.size()))));
    for (size_t i = 0; i < terms.size(); ++i) select->bind(static_cast<int>(i + 1), terms[i]);
    auto* first = KV_TRY(db.cached("SELECT id FROM file_chunks WHERE file_id = ?1 AND ord = 0"));
    const auto most = static_cast<size_t>(kNameHits);
    std::vector<int64_t> ids;
    auto read = [&]() -> Status {
        while (ids.size() < most && KV_TRY(select->step())) {
            first->reset();
            first->bind(1, KV_TRY(read_int64(*select, 0)));
            while (ids.size() < most && KV_TRY(first->step())) ids.push_back(KV_TRY(read_int64(*first, 0)));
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

Result<VectorIndex> load_file_index(Connection& db) {
    Statement rows = KV_TRY(db.prepare("SELECT chunk_id, vec FROM file_vectors"));
    VectorIndex loaded;
    while (KV_TRY(rows.step())) {
        const int64_t id = KV_TRY(read_int64(rows, 0));
        const std::vector<float> vector = vec_from_blob(KV_TRY(read_blob(rows, 1)));
        if (loaded.takes(vector.size())) loaded.push(id, vector);
    }
    return loaded;
}

}  // namespace

Result<std::vector<FileHit>> FileStore::search_files(std::string_view query,
                                                 const std::optional<std::vector<float>>& query_vector,
                                                 uint32_t limit) {
    const uint64_t changes_seen = vector_changes_before_reading();  // before the first statement
    std::unordered_map<int64_t, double> scores;
    const FileQueryWords words = file_query_words(query);
    if (!words.fts_terms.empty()) {
        const int64_t text_limit = static_cast<int64_t>(limit) * 6;
        std::vector<int64_t> matched = KV_TRY(match_chunks(db_, joined(words.fts_terms, " "), text_limit));
        if (matched.empty() && words.fts_terms.size() >= 2)
            matched = KV_TRY(match_chunks(db_, joined(words.fts_terms, " OR "), text_limit));
        std::vector<int64_t> ranked;
        if (!words.name_terms.empty()) ranked = KV_TRY(name_chunks(db_, words.name_terms));
        ranked.insert(ranked.end(), matched.begin(), matched.end());
        for (size_t r = 0; r < ranked.size(); ++r) scores[ranked[r]] += 1.0 / (kRankOffset + static_cast<double>(r));
    }
    if (query_vector) {
        std::unique_lock cells(vectors_->mutex);
        std::optional<VectorIndex>& file_index = vectors_->file;
        std::optional<VectorIndex> not_kept;  // a load that may have missed a newer vector
        const VectorIndex* index = file_index ? &*file_index : nullptr;
        if (!index) {
            std::optional<VectorIndex>& cell = vectors_->changes == changes_seen ? file_index : not_kept;
            cell = KV_TRY(load_file_index(db_));
            index = &*cell;
        }
        const auto nearest = index->top_k(*query_vector, static_cast<size_t>(limit) * 12);
        cells.unlock();
        for (size_t r = 0; r < nearest.size(); ++r) {
            if (nearest[r].second < kFileSimilarityFloor) break;
            scores[nearest[r].first] += 1.0 / (kRankOffset + static_cast<double>(r));
        }
    }

    std::vector<std::pair<int64_t, double>> order(scores.begin(), scores.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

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
