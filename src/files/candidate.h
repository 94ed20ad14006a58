// A file waiting to be indexed, as the folder walk finds it. `AppState` holds the queue of
// them (its `file_queue`, behind its own lock; empty at start).
#pragma once

#include <cstdint>
#include <string>

namespace kv::files {

struct Candidate {
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;  // ms since 1970
};

}  // namespace kv::files
