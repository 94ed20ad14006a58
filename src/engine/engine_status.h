// The memory engine's live status as the user sees it. The shell creates it empty (no model,
// empty texts, counters zero) in `AppState` (its `engine_status`, behind its own lock); the
// engine fills it. Only the members that other modules read so far are here; the engine adds
// the rest of its status.
#pragma once

#include <cstdint>
#include <string>

namespace kv::engine {

struct EngineStatus {
    std::string notion_detail;
    std::string labels_detail;
    std::string files_detail;
    int64_t files_pending = 0;
    std::string backup_detail;
};

}  // namespace kv::engine
