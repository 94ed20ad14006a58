#include "store/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::store {
namespace {

// What one query needs once: the mean row length and each phrase's inverse document frequency.
struct QueryFigures {
    double mean_length = 0;
    std::vector<double> idf;
    std::vector<double> frequency;  // per phrase, for the row at hand
    std::vector<size_t> summed;     // the phrases the score adds up, in this order
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
    ++*static_cast<sqlite3_int64*>(rows);
    return SQLITE_OK;
}

// The number of rows each phrase stands in, kept across the statements of one connection while
// its database is unchanged: a question runs several matches of the same terms, and counting a
// common term's rows is a pass over the whole of its list. The connection's own changes (also
// those not yet committed) and every commit, its own or another connection's, start afresh.
class PhraseCounts {
  public:
    explicit PhraseCounts(sqlite3* db) : db_(db) {}

    std::optional<sqlite3_int64> find(const std::string& key) {
        refresh();
        auto it = hits_.find(key);
        if (it == hits_.end()) return std::nullopt;
        return it->second;
    }
    void keep(std::string key, sqlite3_int64 hits) {
        constexpr size_t kMostKept = 4'096;
        if (hits_.size() >= kMostKept) hits_.clear();
        hits_.insert_or_assign(std::move(key), hits);
    }

  private:
    void refresh() {
        const std::optional<DataStamp> now = data_stamp(db_);
        if (!now || now != seen_) hits_.clear();
        seen_ = now;
    }

    sqlite3* db_;
    std::optional<DataStamp> seen_;
    std::unordered_map<std::string, sqlite3_int64> hits_;
};

// The phrases of a match expression made of quoted terms (each maybe a prefix, "bo"*) joined by
// spaces, AND or OR, maybe in parentheses, in their order; none when it holds anything else, whose
// phrases this reading might not number as the full-text engine does.
std::optional<std::vector<std::string>> quoted_phrases(std::string_view expression) {
    std::vector<std::string> phrases;
    size_t at = 0;
    while (at < expression.size()) {
        const char c = expression[at];
        if (c == ' ' || c == '(' || c == ')') {
            ++at;
        } else if (c == '"') {
            const size_t close = expression.find('"', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            size_t end = close + 1;
            if (end < expression.size() && expression[end] == '*') ++end;
            phrases.emplace_back(expression.substr(at, end - at));
            at = end;
        } else if (expression.substr(at).starts_with("OR ") ||
                   expression.substr(at).starts_with("AND ")) {
            at = expression.find(' ', at);
        } else {
            return std::nullopt;
        }
    }
    return phrases;
}

// Where a phrase's row count is kept: the table's name and the phrase.
struct CountKeys {
    PhraseCounts* counts = nullptr;
    std::vector<std::string> keys;  // one per phrase
};

// The rows phrase `i` stands in: kept in `kept` when given.
int phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, const CountKeys* kept, int i,
                sqlite3_int64* hits) {
    const std::string* key = kept ? &kept->keys[static_cast<size_t>(i)] : nullptr;
    if (key) {
        if (std::optional<sqlite3_int64> known = kept->counts->find(*key)) {
            *hits = *known;
            return SQLITE_OK;
        }
    }
    *hits = 0;
    const int rc = api->xQueryPhrase(fts, i, hits, count_row);
    if (rc == SQLITE_OK && key) kept->counts->keep(*key, *hits);
    return rc;
}

// As FTS5's bm25 computes them. `summed`, when given, names the phrases the score adds up.
int query_figures(const Fts5ExtensionApi* api, Fts5Context* fts, const CountKeys& kept,
                  const std::optional<std::vector<size_t>>& summed, QueryFigures** out) {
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
    const bool keyed = kept.counts && kept.keys.size() == static_cast<size_t>(phrases);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = phrase_rows(api, fts, keyed ? &kept : nullptr, i, &hits);
        if (rc != SQLITE_OK) return rc;
        made->idf.push_back(bm25_idf(rows, hits));
    }
    made->frequency.assign(made->idf.size(), 0.0);
    if (summed) {
        for (size_t phrase : *summed) {
            if (phrase >= made->idf.size()) return SQLITE_RANGE;
            made->summed.push_back(phrase);
        }
    } else {
        for (size_t i = 0; i < made->idf.size(); ++i) made->summed.push_back(i);
    }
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

std::string_view text_of(sqlite3_value* value) {
    return {reinterpret_cast<const char*>(sqlite3_value_text(value)),
            static_cast<size_t>(sqlite3_value_bytes(value))};
}

// The keys under which the phrases of `match` keep their row counts, from the table's name and
// the match expression; none when the expression is not one that quoted_phrases reads.
CountKeys count_keys(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* name,
                     sqlite3_value* match) {
    CountKeys kept;
    if (sqlite3_value_type(name) != SQLITE_TEXT || sqlite3_value_type(match) != SQLITE_TEXT)
        return kept;
    if (auto phrases = quoted_phrases(text_of(match))) {
        kept.counts = static_cast<PhraseCounts*>(api->xUserData(fts));
        for (std::string& phrase : *phrases)
            kept.keys.push_back(std::string(text_of(name)) + '\n' + phrase);
    }
    return kept;
}

// Phrase numbers written in decimal, separated by spaces ("2 0 1").
std::optional<std::vector<size_t>> phrase_numbers(std::string_view text) {
    std::vector<size_t> numbers;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t value = 0;
        const size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 6)
            value = value * 10 + static_cast<size_t>(text[at++] - '0');
        if (at == from || (at < text.size() && text[at] != ' ')) return std::nullopt;
        numbers.push_back(value);
    }
    return numbers;
}

// The statement's figures with this row's phrase frequencies filled in, and the row's length:
// what kv_bm25 and kv_bm25_parts score. `summing` allows the phrase numbers after the match.
// False when it has set the statement's error on `result`.
bool read_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
              sqlite3_value** values, bool summing, QueryFigures** figures, double* row_tokens) {
    if (count != 1 && count != 3 && !(summing && count == 4)) {
        sqlite3_result_error(result,
                             summing ? "kv_bm25 takes the table, its docsize blob and maybe its "
                                       "name, its match and the phrases to add up"
                                     : "kv_bm25_parts takes the table, its docsize blob and maybe "
                                       "its name and its match",
                             -1);
        return false;
    }
    const std::optional<int64_t> length = row_length(values[0]);
    if (!length) {
        sqlite3_result_error(result, "kv_bm25: not a docsize blob", -1);
        return false;
    }
    CountKeys kept;
    std::optional<std::vector<size_t>> summed;
    // Made once a statement, before its figures: only the first row needs them.
    if (!api->xGetAuxdata(fts, 0)) {
        if (count >= 3) kept = count_keys(api, fts, values[1], values[2]);
        if (count == 4) {
            summed = phrase_numbers(text_of(values[3]));
            if (!summed) {
                sqlite3_result_error(result, "kv_bm25: the phrases to add up are not numbers", -1);
                return false;
            }
        }
    }
    int rc = query_figures(api, fts, kept, summed, figures);
    if (rc == SQLITE_RANGE) {
        sqlite3_result_error(result, "kv_bm25: a phrase to add up is not in the match", -1);
        return false;
    }
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill((*figures)->frequency.begin(), (*figures)->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) (*figures)->frequency[static_cast<size_t>(phrase)] += 1.0;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return false;
    }
    *row_tokens = static_cast<double>(*length);
    return true;
}

void kv_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
             sqlite3_value** values) {
    QueryFigures* figures = nullptr;
    double row_tokens = 0;
    if (!read_row(api, fts, result, count, values, true, &figures, &row_tokens)) return;
    // The same terms in the same order as FTS5's bm25, so the two agree to the last bit.
    double score = 0.0;
    for (size_t i : figures->summed)
        score +=
            bm25_term(figures->idf[i], figures->frequency[i], row_tokens, figures->mean_length);
    sqlite3_result_double(result, -1.0 * score);
}

// Each phrase's term of the row's score, in phrase order, as a blob of native doubles.
void kv_bm25_parts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                   int count, sqlite3_value** values) {
    QueryFigures* figures = nullptr;
    double row_tokens = 0;
    if (!read_row(api, fts, result, count, values, false, &figures, &row_tokens)) return;
    std::vector<double> parts;
    parts.reserve(figures->idf.size());
    for (size_t i = 0; i < figures->idf.size(); ++i)
        parts.push_back(
            bm25_term(figures->idf[i], figures->frequency[i], row_tokens, figures->mean_length));
    sqlite3_result_blob(result, parts.data(), static_cast<int>(parts.size() * sizeof(double)),
                        SQLITE_TRANSIENT);
}

// "rows n0 n1 ...": the table's rows and the rows of each phrase of the match.
void kv_phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                    int count, sqlite3_value** values) {
    if (count != 2) {
        sqlite3_result_error(result, "kv_phrase_rows takes the table, its name and its match", -1);
        return;
    }
    const CountKeys kept = count_keys(api, fts, values[0], values[1]);
    sqlite3_int64 rows = 0;
    int rc = api->xRowCount(fts, &rows);
    std::string out = std::to_string(rows);
    const int phrases = api->xPhraseCount(fts);
    const bool keyed = kept.counts && kept.keys.size() == static_cast<size_t>(phrases);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = phrase_rows(api, fts, keyed ? &kept : nullptr, i, &hits);
        out += ' ' + std::to_string(hits);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    sqlite3_result_text(result, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

double bm25_idf(int64_t rows, int64_t hits) {
    const double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                                (static_cast<double>(hits) + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

Status register_rank_function(Connection& db) {
    fts5_api* api = nullptr;
    Statement find = KV_TRY(db.prepare("SELECT fts5(?1)"));
    if (sqlite3_bind_pointer(find.handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) !=
        SQLITE_OK)
        return fail(db.error());
    KV_TRY(find.step());
    if (!api || api->iVersion < 2)
        return fail(std::string("the full-text module offers no ranking interface"));
    auto counts = std::make_unique<PhraseCounts>(db.handle());
    // kv_phrase_rows and kv_bm25_parts are registered first, without a destructor: the counts
    // go with kv_bm25, and the full-text module drops its functions only when the connection
    // closes.
    if (api->xCreateFunction(api, "kv_phrase_rows", counts.get(), kv_phrase_rows, nullptr) !=
            SQLITE_OK ||
        api->xCreateFunction(api, "kv_bm25_parts", counts.get(), kv_bm25_parts, nullptr) !=
            SQLITE_OK)
        return fail(db.error());
    if (api->xCreateFunction(api, "kv_bm25", counts.get(), kv_bm25,
                             [](void* p) { delete static_cast<PhraseCounts*>(p); }) != SQLITE_OK)
        return fail(db.error());
    counts.release();  // the full-text module owns it now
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
