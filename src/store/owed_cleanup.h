// What a forget or a wipe still owes once its rows are committed, kept in the table
// `owed_cleanup` and written in the same transaction as the rows, so that a stop or a kill after
// the commit leaves the work written down rather than undone:
// - "file": one file of the data folder to remove (an answer file, a scan copy, a picture, a
//   meeting's audio folder), by its path; never the forgotten term itself;
// - "made-files": every answer file, scan copy, picture and database kept by a restore (a wipe);
// - "compaction": the file to be rewritten whole (VACUUM) and its log emptied. A page rebuilt
//   by SQLite keeps old row images in the room between its cell pointers and its cells, which
//   secure_delete does not clear; only a compaction rewrites every page.
// The commands finish what is owed right after the commit (commands/made_files.h), start-up
// before anything else writes, and a repeated forget too. Called under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::store {

inline constexpr std::string_view kOwedFile = "file";
inline constexpr std::string_view kOwedMadeFiles = "made-files";
inline constexpr std::string_view kOwedCompaction = "compaction";

// Up to this size the compaction a forget owes runs at once (under the Store lock, some
// 0.1-0.3 s); a larger file is compacted in the next idle time, the status saying so meanwhile.
inline constexpr uint64_t kCompactAtOnceBytes = 32ull << 20;

struct OwedCleanup {
    struct File {
        int64_t id = 0;
        std::string path;
    };
    std::vector<File> files;
    std::vector<int64_t> made_files;  // the rows of "made-files"
    bool compaction = false;
    [[nodiscard]] bool empty() const { return files.empty() && made_files.empty() && !compaction; }
};

}  // namespace kv::store
