// The pure helpers of the file index's tables: how a document's name and kind come from its
// path, the hash that tells an unchanged text, and the pieces of a file search's SQL. The
// table operations themselves are methods of `Store` (store/store.h). Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

struct FileHit;
class Store;

// A document as it was read, ready to be written with add_document_files.
struct DocumentWrite {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    std::vector<std::string> chunks;
    int64_t indexed_at = 0;
    // For a document that is not a file: its own name and kind instead of the path's.
    std::optional<std::pair<std::string, std::string>> name_and_ext = std::nullopt;
    // Its link, when it has one.
    std::optional<std::string> url = std::nullopt;
    // The chunks already redacted, as they are to be stored (else redacted while writing);
    // the hash is of `chunks` either way.
    std::optional<std::vector<std::string>> clean_chunks = std::nullopt;
};

// Writes each document as Store::add_document_file does, all of them in one transaction:
// every one is stored, or on an error none is. `then`, when given, runs in the same
// transaction after the documents, with their ids; its error undoes them too. The ids, in order.
[[nodiscard]] Result<std::vector<int64_t>> add_document_files(
    Store& store, std::span<const DocumentWrite> documents,
    const std::function<Status(std::span<const int64_t>)>& then = {});

// Scores below this end the vector list of a file search.
inline constexpr float kFileSimilarityFloor = 0.35f;
// Reciprocal-rank constant: the entry at position r adds 1 / (kRankOffset + r).
inline constexpr double kRankOffset = 60.0;
// Name matches of a search, at most.
inline constexpr int kNameHits = 20;
inline constexpr size_t kSnippetChars = 400;
inline constexpr size_t kListedSnippetChars = 300;

// Chunks that the full-text list of a file search ranks, at most: of a match found in more
// chunks, the newest this many (the highest ids) are ranked and the older ones left out, so
// that a word found in most chunks of a large index costs a bounded time.
inline constexpr int64_t kRankedChunks = 100'000;

// The full-text list of a file search: of the newest `most_ranked` chunks that the FTS5 match
// expression finds, the best `limit` by FTS5's bm25, best first, of equal scores the lower id
// first (the order of ORDER BY bm25(file_chunks_fts) LIMIT over the same chunks).
[[nodiscard]] Result<std::vector<int64_t>> best_text_chunks(Connection& db,
                                                            const std::string& match, int64_t limit,
                                                            int64_t most_ranked);

// (name, ext) of a document on disk: the path's last component (invalid UTF-8 replaced; the
// whole path when it has none) and the text after its last dot, lower-cased (empty with no
// dot or only a leading one).
[[nodiscard]] std::pair<std::string, std::string> document_name_and_ext(std::string_view path);

// The text hash of a chunk list: SHA-256 (lower-case hex) of the chunks joined by newlines.
[[nodiscard]] std::string chunks_text_hash(std::span<const std::string> chunks);

// One condition per name term, numbered from ?1, joined with " AND ": the file's name,
// lower-cased with "_" and "-" read as spaces, contains the term.
[[nodiscard]] std::string file_name_clause(size_t term_count);

// The words of a file search: the full-text prefix terms of every piece, and the pieces of at
// least three characters, lower-cased, that the name must hold.
struct FileQueryWords {
    std::vector<std::string> fts_terms;
    std::vector<std::string> name_terms;
};
[[nodiscard]] FileQueryWords file_query_words(std::string_view query);

// A hit from a row whose columns are: id, path, name, ext, mtime, size, snippet, url, chunk id.
[[nodiscard]] Result<FileHit> file_hit_from_row(const Statement& row);

}  // namespace kv::store
