// The memory engine's live status as the user sees it in the main window: whether a model can
// be used, which engine and model serve the memory, what the engine does now, how many answers
// it has read, the last error, and the progress of downloads, folder indexing, backups, label
// uploads and the Notion import.
//
// One record lives in `AppState::engine_status`, behind its own lock (base::lock). The setters
// below take the state, lock the record for their own assignments only (no other lock inside)
// and never fail; jobs that own one member (the Notion import, backups, label uploads, the
// speech-model download) write it directly under the same lock. Readers copy what they need
// and let go; nobody keeps a reference across the lock. Any thread. The memory engine sets
// the engine and model of a pass (engine/backend_status.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "state/fwd.h"

namespace kv::state {

struct EngineStatus {
    bool available = false;
    std::string model;      // the model shown: a model file, a cloud model, the relay's, "managed"
    std::string detail;     // one short sentence about what the engine does now
    bool busy = false;      // an activity is being turned into a memory
    int64_t processed = 0;  // memory answers read since start, also when storing failed
    std::optional<std::string> last_error;
    int64_t dropped = 0;  // items the answer checks removed, summed since start
    std::string
        backend;  // "bundled", "ollama", "openai", "anthropic", "managed", "organisation key"
    std::optional<uint64_t> speech_percent;    // 0 to 100 while the speech model downloads
    std::optional<uint64_t> download_percent;  // 0 to 100 while the chat model downloads
    double tokens_per_second = 0;              // of the last memory answer that reported a speed
    int64_t files_indexed = 0;
    int64_t files_pending = 0;
    std::string files_detail;
    std::string backup_detail;
    std::string labels_detail;
    std::string notion_detail;

    // `available` true, `busy` false, `detail` "ready".
    static void set_ready(state::AppState& state, std::string_view model, std::string_view backend);
    // `available` and `busy` true, `detail` "processing: {window title}".
    static void set_busy(state::AppState& state, std::string_view model, std::string_view backend,
                         std::string_view window_title);
    // `available` and `busy` false; `detail` and `last_error` the error.
    static void set_unavailable(state::AppState& state, std::string_view error);
    // `busy` false, `detail` "the provider is busy; trying again shortly".
    static void set_provider_busy(state::AppState& state);
    // `available` false, `detail` "restarting the model runtime"; `busy` stays.
    static void set_restarting(state::AppState& state);
    // `busy` false, `detail` "the model was busy; trying again shortly".
    static void set_model_busy(state::AppState& state);
    static void set_last_error(state::AppState& state, std::string_view error);
    // `labels_detail` "sent {} labels".
    static void set_labels_detail(state::AppState& state, uint64_t sent);
    static void set_files_pending(state::AppState& state, int64_t pending);
    // `files_indexed` the indexed files; `files_pending` the queued files plus one for every
    // 16 chunks without a vector; `files_detail` "{queued} files to read", else "indexing for
    // search" while chunks wait for vectors, else "up to date".
    static void set_files_progress(state::AppState& state, int64_t indexed, int64_t unvectored,
                                   int64_t queued);

    bool operator==(const EngineStatus&) const = default;
};

// Every member under its JSON key, in the order above: "available", "model", "detail", "busy",
// "processed", "lastError", "dropped", "backend", "speechPercent", "downloadPercent",
// "tokensPerSecond", "filesIndexed", "filesPending", "filesDetail", "backupDetail",
// "labelsDetail", "notionDetail". Absent values and a speed that is not a finite number are
// null. The status leads the engine_status result, whose own keys follow these.
void write_members(json::Writer& w, const EngineStatus& status);
void write_json(json::Writer& w, const EngineStatus& status);

}  // namespace kv::state
