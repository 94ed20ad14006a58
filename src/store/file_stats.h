// The file index's counts, as `Store::file_stats` reads them and the command file_stats
// answers them first. A plain value; its writer needs no lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace kv::store {

// The file index's counts, the leading keys of the file_stats result.
// {"files", "chunks", "unembedded", "lastIndexedAt", "byExt"}
struct FileStats {
    int64_t files = 0;
    int64_t chunks = 0;
    int64_t unembedded = 0;       // chunks without a vector yet
    int64_t last_indexed_at = 0;  // 0 when none was
    // At most 8 (extension lower-cased, files), most files first: [["pdf",3],["other",1]].
    std::vector<std::pair<std::string, int64_t>> by_ext;
    bool operator==(const FileStats&) const = default;
};
void write_members(json::Writer& w, const FileStats& stats);
void write_json(json::Writer& w, const FileStats& stats);

}  // namespace kv::store
