#include "store/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::store {
namespace {

// bm25's constants, as FTS5 has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query needs once: the mean row length and each phrase's inverse document frequency.
struct QueryFigures {
    double mean_length = 0;
    std::vector<double> idf;
    std::vector<double> frequency;  // per phrase, for the row at hand
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
    ++*static_cast<sqlite3_int64*>(rows);
    return SQLITE_OK;
}

// As FTS5's bm25 computes them: the IDF of a phrase found in more than half the rows is 1e-6.
int query_figures(const Fts5ExtensionApi* api, Fts5Context* fts, QueryFigures** out) {
    auto* figures = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0));
    if (figures) {
        *out = figures;
        return SQLITE_OK;
    }
    auto made = std::make_unique<QueryFigures>();
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    made->mean_length = static_cast<double>(tokens) / static_cast<double>(rows);
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, count_row);
        if (rc != SQLITE_OK) return rc;
        double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                              (static_cast<double>(hits) + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        made->idf.push_back(idf);
    }
    made->frequency.assign(made->idf.size(), 0.0);
    figures = made.release();
    rc = api->xSetAuxdata(fts, figures, [](void* p) { delete static_cast<QueryFigures*>(p); });
    if (rc != SQLITE_OK) return rc;  // xSetAuxdata has freed it
    *out = figures;
    return SQLITE_OK;
}

// The row's length in tokens: the sum of the docsize blob's column sizes, each one of SQLite's
// varints (big-endian groups of seven bits, the ninth byte whole).
std::optional<int64_t> row_length(sqlite3_value* sz) {
    if (sqlite3_value_type(sz) != SQLITE_BLOB) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(sz));
    const int size = sqlite3_value_bytes(sz);
    int64_t total = 0;
    for (int at = 0; at < size;) {
        uint64_t value = 0;
        bool ended = false;
        for (int k = 0; k < 9 && at < size; ++k) {
            const unsigned char byte = bytes[at++];
            if (k == 8) {
                value = (value << 8) | byte;
                ended = true;
                break;
            }
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0) {
                ended = true;
                break;
            }
        }
        if (!ended) return std::nullopt;
        total += static_cast<int64_t>(value);
    }
    return total;
}

void kv_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
             sqlite3_value** values) {
    if (count != 1) {
        sqlite3_result_error(result, "kv_bm25 takes the table and its docsize blob", -1);
        return;
    }
    const std::optional<int64_t> length = row_length(values[0]);
    if (!length) {
        sqlite3_result_error(result, "kv_bm25: not a docsize blob", -1);
        return;
    }
    QueryFigures* figures = nullptr;
    int rc = query_figures(api, fts, &figures);
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(figures->frequency.begin(), figures->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) figures->frequency[static_cast<size_t>(phrase)] += 1.0;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    // The same terms in the same order as FTS5's bm25, so the two agree to the last bit.
    const double row_tokens = static_cast<double>(*length);
    double score = 0.0;
    for (size_t i = 0; i < figures->idf.size(); ++i) {
        const double f = figures->frequency[i];
        score += figures->idf[i] * ((f * (kK1 + 1.0)) /
                                    (f + kK1 * (1 - kB + kB * row_tokens / figures->mean_length)));
    }
    sqlite3_result_double(result, -1.0 * score);
}

}  // namespace

Status register_rank_function(Connection& db) {
    fts5_api* api = nullptr;
    Statement find = KV_TRY(db.prepare("SELECT fts5(?1)"));
    if (sqlite3_bind_pointer(find.handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) !=
        SQLITE_OK)
        return fail(db.error());
    KV_TRY(find.step());
    if (!api || api->iVersion < 2)
        return fail(std::string("the full-text module offers no ranking interface"));
    if (api->xCreateFunction(api, "kv_bm25", nullptr, kv_bm25, nullptr) != SQLITE_OK)
        return fail(db.error());
    return ok();
}

void BestRows::add(double score, int64_t rowid) {
    if (!would_keep(score)) return;
    const Entry entry{score, added_++, rowid};
    if (heap_.size() == limit_) {
        std::pop_heap(heap_.begin(), heap_.end(), better);
        heap_.back() = entry;
    } else {
        heap_.push_back(entry);
    }
    std::push_heap(heap_.begin(), heap_.end(), better);
}

std::vector<BestRows::Row> BestRows::take() {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    std::vector<Row> rows;
    rows.reserve(heap_.size());
    for (const Entry& entry : heap_) rows.push_back({entry.score, entry.rowid});
    heap_.clear();
    return rows;
}

}  // namespace kv::store
