// The file index's tables: writing documents with their chunks, their vectors, the checks
// that let unchanged documents be skipped, removing documents, and the readers (statistics,
// recent files, chunk excerpts, a document's text by its name).
#include "store/file_index.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "sensitive/redact.h"
#include "store/columns.h"
#include "store/hash.h"
#include "store/knowledge_records.h"
#include "store/result_records.h"
#include "store/store.h"
#include "store/words.h"

namespace kv::store {
namespace {

constexpr size_t kStatsExtensions = 8;

// The ids and paths of the rows whose path starts with `prefix`, compared exactly. substr and
// length both count characters of the stored text, so the test is one of equal characters
// and never of LIKE's wildcards or its ASCII-caseless letters.
Result<std::vector<std::pair<int64_t, std::string>>> rows_under(Connection& db,
                                                                std::string_view prefix) {
    auto* select =
        KV_TRY(db.cached("SELECT id, path FROM files WHERE substr(path, 1, length(?1)) = ?1"));
    select->bind(1, prefix);
    std::vector<std::pair<int64_t, std::string>> rows;
    while (KV_TRY(select->step()))
        rows.emplace_back(KV_TRY(read_int64(*select, 0)), KV_TRY(read_text(*select, 1)));
    return rows;
}

// Whether the statement gives a row; reset at once, so that no read stays open on the
// connection between calls.
Result<bool> has_row(Statement& statement) {
    Result<bool> found = statement.step();
    statement.reset();
    return found;
}

Status delete_file_row(Connection& db, int64_t id) {
    auto* remove = KV_TRY(db.cached("DELETE FROM files WHERE id = ?1"));
    remove->bind(1, id);
    return remove->run();
}

}  // namespace

std::pair<std::string, std::string> document_name_and_ext(std::string_view path) {
    std::string_view last = path;
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    const size_t slash = last.rfind('/');
    std::string_view component = slash == std::string_view::npos ? last : last.substr(slash + 1);
    if (component.empty() || component == "." || component == "..") component = path;
    std::string name = base::utf8_lossy(component);
    std::string ext;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        ext = name.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
        });
    }
    return {std::move(name), std::move(ext)};
}

std::string chunks_text_hash(std::span<const std::string> chunks) {
    std::string joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += chunks[i];
    }
    return sha256_hex(joined);
}

std::string file_name_clause(size_t term_count) {
    std::string clause;
    for (size_t n = 1; n <= term_count; ++n) {
        if (n > 1) clause += " AND ";
        clause +=
            fmt::format("instr(replace(replace(lower(f.name), '_', ' '), '-', ' '), ?{}) > 0", n);
    }
    return clause;
}

Result<FileHit> file_hit_from_row(const Statement& row) {
    FileHit hit;
    hit.file_id = KV_TRY(read_int64(row, 0));
    hit.path = KV_TRY(read_text(row, 1));
    hit.name = KV_TRY(read_text(row, 2));
    hit.ext = KV_TRY(read_text(row, 3));
    hit.mtime = KV_TRY(read_int64(row, 4));
    hit.size = KV_TRY(read_int64(row, 5));
    hit.snippet = KV_TRY(read_text(row, 6));
    hit.url = KV_TRY(read_text(row, 7));
    hit.chunk_id = KV_TRY(read_int64(row, 8));
    return hit;
}

FileQueryWords file_query_words(std::string_view query) {
    return {fts_terms(query), search_words(query)};
}

namespace {

// The document's row and chunks, inside the caller's transaction.
// `clean`, when given, are the chunks as stored, already redacted.
Result<int64_t> write_document(Connection& db, std::string_view path, std::string_view name,
                               std::string_view ext, int64_t size, int64_t mtime,
                               std::span<const std::string> chunks, int64_t indexed_at,
                               const std::vector<std::string>* clean = nullptr) {
    const std::string hash = chunks_text_hash(chunks);
    const std::string_view status = chunks.empty() ? "empty" : "ok";
    const auto count = static_cast<int64_t>(chunks.size());
    int64_t id = 0;
    auto* find = KV_TRY(db.cached("SELECT id, text_hash FROM files WHERE path = ?1"));
    find->bind(1, path);
    std::optional<std::string> stored_hash;
    if (KV_TRY(find->step())) {
        id = KV_TRY(read_int64(*find, 0));
        stored_hash = KV_TRY(read_text(*find, 1));
    }
    find->reset();
    if (stored_hash) {
        auto* update =
            KV_TRY(db.cached("UPDATE files SET name = ?2, ext = ?3, size = ?4, mtime = ?5, "
                             "text_hash = ?6, indexed_at = ?7, "
                             "chunk_count = ?8, status = ?9 WHERE id = ?1"));
        update->bind_all(id, name, ext, size, mtime, hash, indexed_at, count, status);
        KV_TRY(update->run());
        if (*stored_hash == hash) return id;
        auto* drop = KV_TRY(db.cached("DELETE FROM file_chunks WHERE file_id = ?1"));
        drop->bind(1, id);
        KV_TRY(drop->run());
    } else {
        auto* insert =
            KV_TRY(db.cached("INSERT INTO files(path, name, ext, size, mtime, text_hash, "
                             "indexed_at, chunk_count, status) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
        insert->bind_all(path, name, ext, size, mtime, hash, indexed_at, count, status);
        KV_TRY(insert->run());
        id = db.last_insert_rowid();
    }
    auto* add =
        KV_TRY(db.cached("INSERT INTO file_chunks(file_id, ord, text) VALUES (?1, ?2, ?3)"));
    for (size_t ord = 0; ord < chunks.size(); ++ord) {
        add->reset();
        if (clean && ord < clean->size()) {
            add->bind_all(id, static_cast<int64_t>(ord), (*clean)[ord]);
        } else {
            add->bind_all(id, static_cast<int64_t>(ord), sensitive::redact(chunks[ord]).text);
        }
        KV_TRY(add->run());
    }
    return id;
}

}  // namespace

Result<int64_t> FileStore::upsert_file(std::string_view path, std::string_view name,
                                       std::string_view ext, int64_t size, int64_t mtime,
                                       std::span<const std::string> chunks, int64_t indexed_at) {
    int64_t id = 0;
    const Status written = db_.transaction([&]() -> Status {
        id = KV_TRY(write_document(db_, path, name, ext, size, mtime, chunks, indexed_at));
        return ok();
    });
    KV_TRY(written);
    return id;
}

Result<int64_t> FileStore::add_document_file(std::string_view path, int64_t size, int64_t mtime,
                                             std::span<const std::string> chunks,
                                             int64_t indexed_at) {
    const auto [name, ext] = document_name_and_ext(path);
    return upsert_file(path, name, ext, size, mtime, chunks, indexed_at);
}

Result<std::vector<int64_t>> add_document_files(
    Store& store, std::span<const DocumentWrite> documents,
    const std::function<Status(std::span<const int64_t>)>& then) {
    std::vector<int64_t> ids;
    Connection& db = store.db();
    const Status written = db.transaction([&]() -> Status {
        ids.clear();
        for (const DocumentWrite& d : documents) {
            const auto [name, ext] =
                d.name_and_ext ? *d.name_and_ext : document_name_and_ext(d.path);
            const std::vector<std::string>* clean = d.clean_chunks ? &*d.clean_chunks : nullptr;
            const int64_t id = KV_TRY(write_document(db, d.path, name, ext, d.size, d.mtime,
                                                     d.chunks, d.indexed_at, clean));
            if (d.url) {
                auto* link = KV_TRY(db.cached("UPDATE files SET url = ?2 WHERE id = ?1"));
                link->bind_all(id, *d.url);
                KV_TRY(link->run());
            }
            ids.push_back(id);
        }
        if (then) KV_TRY(then(ids));
        return ok();
    });
    KV_TRY(written);
    return ids;
}

Status FileStore::set_file_url(std::string_view path, std::string_view url) {
    auto* update = KV_TRY(db_.cached("UPDATE files SET url = ?2 WHERE path = ?1"));
    update->bind_all(path, url);
    return update->run();
}

Status FileStore::put_file_vector(int64_t chunk_id, std::span<const float> vector) {
    auto* upsert =
        KV_TRY(db_.cached("INSERT OR REPLACE INTO file_vectors(chunk_id, vec) VALUES (?1, ?2)"));
    const std::vector<uint8_t> blob = vec_to_blob(vector);
    upsert->bind_all(chunk_id, Blob(blob));
    KV_TRY(upsert->run());
    std::lock_guard cells(vectors_->mutex);
    ++vectors_->changes;
    std::optional<VectorIndex>& file_index = vectors_->file;
    if (!file_index) return ok();
    VectorIndex& index = *file_index;
    // A replaced vector would leave the old row answering for the chunk (and a load by the read
    // connection may have seen the new row already): read the table anew.
    if (std::find(index.ids.begin(), index.ids.end(), chunk_id) != index.ids.end()) {
        file_index.reset();
        return ok();
    }
    if (index.takes(vector.size())) index.push(chunk_id, vector);
    return ok();
}

Result<bool> FileStore::file_unchanged(std::string_view path, int64_t size, int64_t mtime) {
    auto* find =
        KV_TRY(db_.cached("SELECT 1 FROM files WHERE path = ?1 AND size = ?2 AND mtime = ?3"));
    find->bind_all(path, size, mtime);
    return has_row(*find);
}

Result<bool> FileStore::file_text_unchanged(std::string_view path, std::string_view text_hash) {
    auto* find = KV_TRY(db_.cached("SELECT 1 FROM files WHERE path = ?1 AND text_hash = ?2"));
    find->bind_all(path, text_hash);
    return has_row(*find);
}

Result<int64_t> FileStore::prune_missing_files(const std::unordered_set<std::string>& present,
                                               std::span<const std::string> roots) {
    if (roots.empty()) return int64_t{0};
    std::vector<std::pair<int64_t, std::string>> rows;
    {
        auto* select = KV_TRY(db_.cached("SELECT id, path FROM files"));
        while (KV_TRY(select->step()))
            rows.emplace_back(KV_TRY(read_int64(*select, 0)), KV_TRY(read_text(*select, 1)));
    }
    int64_t removed = 0;
    for (const auto& [id, path] : rows) {
        const bool under = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return path.starts_with(root);
        });
        if (!under || present.contains(path)) continue;
        KV_TRY(delete_file_row(db_, id));
        ++removed;
    }
    return removed;
}

Result<int64_t> FileStore::remove_files_under(std::string_view prefix,
                                              const std::unordered_set<std::string>& keep) {
    const auto rows = KV_TRY(rows_under(db_, prefix));
    int64_t removed = 0;
    for (const auto& [id, path] : rows) {
        if (keep.contains(path)) continue;
        KV_TRY(delete_file_row(db_, id));
        ++removed;
    }
    return removed;
}

Result<int64_t> FileStore::count_files_under(std::string_view prefix) {
    return static_cast<int64_t>(KV_TRY(rows_under(db_, prefix)).size());
}

Result<std::vector<std::pair<int64_t, std::string>>> FileStore::chunks_without_vectors(
    uint32_t limit) {
    auto* select =
        KV_TRY(db_.cached("SELECT c.id, f.name || char(10) || c.text FROM file_chunks c JOIN files "
                          "f ON f.id = c.file_id "
                          "WHERE NOT EXISTS (SELECT 1 FROM file_vectors v WHERE v.chunk_id = c.id) "
                          "ORDER BY c.id DESC LIMIT ?1"));
    select->bind(1, static_cast<int64_t>(limit));
    std::vector<std::pair<int64_t, std::string>> out;
    while (KV_TRY(select->step()))
        out.emplace_back(KV_TRY(read_int64(*select, 0)), KV_TRY(read_text(*select, 1)));
    return out;
}

Result<FileStats> FileStore::file_stats() {
    FileStats stats;
    auto count = [&](std::string_view sql) -> Result<int64_t> {
        auto* statement = KV_TRY(db_.cached(sql));
        if (!KV_TRY(statement->step())) return int64_t{0};
        Result<int64_t> value = read_int64(*statement, 0);
        statement->reset();
        return value;
    };
    stats.files = KV_TRY(count("SELECT COUNT(*) FROM files"));
    stats.chunks = KV_TRY(count("SELECT COUNT(*) FROM file_chunks"));
    stats.unembedded =
        KV_TRY(count("SELECT COUNT(*) FROM file_chunks c WHERE NOT EXISTS (SELECT 1 FROM "
                     "file_vectors v WHERE v.chunk_id = c.id)"));
    stats.last_indexed_at = KV_TRY(count("SELECT COALESCE(MAX(indexed_at), 0) FROM files"));
    auto* kinds =
        KV_TRY(db_.cached("SELECT CASE WHEN lower(ext) = '' THEN 'other' ELSE lower(ext) END AS "
                          "kind, COUNT(*) AS n FROM files "
                          "GROUP BY kind ORDER BY n DESC, kind ASC LIMIT ?1"));
    kinds->bind(1, static_cast<int64_t>(kStatsExtensions));
    while (KV_TRY(kinds->step()))
        stats.by_ext.emplace_back(KV_TRY(read_text(*kinds, 0)), KV_TRY(read_int64(*kinds, 1)));
    return stats;
}

Result<std::vector<FileHit>> FileStore::recent_files(uint32_t limit) {
    auto* select = KV_TRY(db_.cached(
        "SELECT f.id, f.path, f.name, f.ext, f.mtime, f.size, COALESCE(substr(c.text, 1, ?2), ''), "
        "f.url, "
        "COALESCE(c.id, 0) FROM files f LEFT JOIN file_chunks c ON c.file_id = f.id AND c.ord = 0 "
        "ORDER BY f.mtime DESC, f.id DESC LIMIT ?1"));
    select->bind_all(static_cast<int64_t>(limit), static_cast<int64_t>(kListedSnippetChars));
    std::vector<FileHit> out;
    while (KV_TRY(select->step())) out.push_back(KV_TRY(file_hit_from_row(*select)));
    return out;
}

Result<std::string> FileStore::chunk_text(int64_t chunk_id, size_t max_chars) {
    auto* select = KV_TRY(db_.cached("SELECT text FROM file_chunks WHERE id = ?1"));
    select->bind(1, chunk_id);
    if (!KV_TRY(select->step())) return fail(std::string(kNoRows));
    const std::string text = KV_TRY(read_text(*select, 0));
    select->reset();
    return std::string(base::first_chars(text, max_chars));
}

Result<std::optional<std::pair<std::string, std::string>>> FileStore::file_text_by_name(
    std::string_view name, size_t budget_chars) {
    auto* find = KV_TRY(
        db_.cached("SELECT id, path FROM files WHERE lower(name) = lower(?1) AND chunk_count > 0 "
                   "ORDER BY mtime DESC, id DESC LIMIT 1"));
    find->bind(1, name);
    if (!KV_TRY(find->step())) return std::optional<std::pair<std::string, std::string>>();
    const int64_t id = KV_TRY(read_int64(*find, 0));
    std::string path = KV_TRY(read_text(*find, 1));
    find->reset();

    auto* chunks =
        KV_TRY(db_.cached("SELECT text FROM file_chunks WHERE file_id = ?1 ORDER BY ord"));
    chunks->bind(1, id);
    std::string text;
    size_t chars = 0;
    while (KV_TRY(chunks->step())) {
        const std::string chunk = KV_TRY(read_text(*chunks, 0));
        const size_t length = base::char_count(chunk);
        if (chars + length <= budget_chars) {
            text += chunk;
            text += '\n';
            chars += length + 1;
            continue;
        }
        if (chars < budget_chars) text += base::first_chars(chunk, budget_chars - chars);
        break;
    }
    chunks->reset();
    return std::optional<std::pair<std::string, std::string>>(
        std::pair{std::move(path), std::move(text)});
}

}  // namespace kv::store
