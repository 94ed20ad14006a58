// The piece log of a download in pieces: the file's length, the piece length and the set of
// pieces that are completely written and flushed to the partial file. Saved beside the model
// file as "<name>.part.chunks" after every finished piece, so that an interrupted download
// goes on with the pieces still missing.
//
// A plain value. During a download the workers share one behind a lock (base::lock), held
// while a piece is added and the log saved, so saves never overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kv::runtime {

struct Piece {
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive
    [[nodiscard]] uint64_t length() const { return end - start; }
    bool operator==(const Piece&) const = default;
};

struct ChunkLog {
    uint64_t total = 0;
    uint64_t chunk = 0;
    std::set<uint64_t> done;

    // Reads a saved log: one JSON object with "total", "chunk" (non-negative integers) and
    // "done" (an array of them), each exactly once and in any order, other members skipped,
    // nothing but white space after it.
    [[nodiscard]] static Result<ChunkLog> deserialize(std::string_view text);
    // The saved log, only when it fits a download of `total` bytes in pieces of `chunk`
    // bytes and names no piece beyond them.
    [[nodiscard]] static std::optional<ChunkLog> load(const std::filesystem::path& file,
                                                      uint64_t total, uint64_t chunk);
    // {"total":…,"chunk":…,"done":[…ascending…]} written beside the file and moved over it.
    [[nodiscard]] Status save(const std::filesystem::path& file) const;
    [[nodiscard]] std::string serialize() const;

    // total ÷ chunk pieces, rounded up; piece i covers [i × chunk, min((i + 1) × chunk, total)).
    // A chunk of 0 gives one piece over the whole file, or none for an empty file.
    [[nodiscard]] uint64_t piece_count() const;
    [[nodiscard]] std::vector<Piece> pieces() const;
    [[nodiscard]] uint64_t done_bytes() const;
    [[nodiscard]] bool is_complete() const;
    // Where the longest run of finished pieces from piece 0 ends (0 when piece 0 is missing).
    [[nodiscard]] uint64_t leading_run_end() const;
};

// A new log in which every piece that ends within the first `present` bytes is finished.
[[nodiscard]] ChunkLog plan_pieces(uint64_t present, uint64_t total, uint64_t chunk);

}  // namespace kv::runtime
