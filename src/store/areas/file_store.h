// The file index: documents, their chunks (redacted, with a full-text mirror) and the chunks'
// vectors (store/file_index.cpp, store/file_search.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct FileHit;
struct FileStats;

class FileStore : public StoreArea<FileStore> {
  public:
    // The file index (store/file_index.cpp, store/file_search.cpp).
    // Documents, their chunks (redacted, with a full-text mirror) and the chunks' vectors.
    // Every call returns the database's error unchanged.

    // Writes the document and its chunks in one transaction and answers its id. The id stays
    // when the path is written again; the chunks (with their vectors) stay when the chunk
    // texts joined by newlines hash as before, else they are all replaced.
    [[nodiscard]] Result<int64_t> upsert_file(std::string_view path, std::string_view name,
                                              std::string_view ext, int64_t size, int64_t mtime,
                                              std::span<const std::string> chunks,
                                              int64_t indexed_at);
    // The same, name and extension taken from the path's last component.
    [[nodiscard]] Result<int64_t> add_document_file(std::string_view path, int64_t size,
                                                    int64_t mtime,
                                                    std::span<const std::string> chunks,
                                                    int64_t indexed_at);
    [[nodiscard]] Status set_file_url(std::string_view path, std::string_view url);
    // Stores (or replaces) the chunk's vector; a loaded file index takes it too.
    [[nodiscard]] Status put_file_vector(int64_t chunk_id, std::span<const float> vector);
    [[nodiscard]] Result<bool> file_unchanged(std::string_view path, int64_t size, int64_t mtime);
    [[nodiscard]] Result<bool> file_text_unchanged(std::string_view path,
                                                   std::string_view text_hash);
    // Deletes the documents under any root (a byte-for-byte prefix) whose path is not present;
    // answers how many.
    [[nodiscard]] Result<int64_t> prune_missing_files(
        const std::unordered_set<std::string>& present, std::span<const std::string> roots);
    // Deletes the documents whose path begins with `prefix` (exactly, case included; "%" and
    // "_" are themselves) and is not kept; answers how many.
    [[nodiscard]] Result<int64_t> remove_files_under(std::string_view prefix,
                                                     const std::unordered_set<std::string>& keep);
    [[nodiscard]] Result<int64_t> count_files_under(std::string_view prefix);
    // Up to `limit` (chunk id, name + "\n" + chunk text) of chunks without a vector, newest first.
    [[nodiscard]] Result<std::vector<std::pair<int64_t, std::string>>> chunks_without_vectors(
        uint32_t limit);
    [[nodiscard]] Result<FileStats> file_stats();
    // The most recently modified documents, each with the first 300 characters of its first chunk.
    [[nodiscard]] Result<std::vector<FileHit>> recent_files(uint32_t limit);
    // The chunk's first `max_chars` characters; kNoRows for an unknown chunk.
    [[nodiscard]] Result<std::string> chunk_text(int64_t chunk_id, size_t max_chars);
    // (path, text) of the newest document of that name (ASCII case ignored) that has chunks,
    // its chunks joined by newlines up to `budget_chars` characters.
    [[nodiscard]] Result<std::optional<std::pair<std::string, std::string>>> file_text_by_name(
        std::string_view name, size_t budget_chars);
    // Documents by name, words and meaning fused by reciprocal rank, one hit per file, at
    // most `limit`. Builds the file index on the first search with a query vector.
    [[nodiscard]] Result<std::vector<FileHit>> search_files(
        std::string_view query, const std::optional<std::vector<float>>& query_vector,
        uint32_t limit);
};

}  // namespace kv::store
