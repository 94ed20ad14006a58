#include "state/engine_status.h"

#include <fmt/format.h>

#include "json/record.h"
#include "state/app_state.h"

namespace kv::state {

void write_members(json::Writer& w, const EngineStatus& status) {
    json::member(w, "available", status.available);
    json::member(w, "model", status.model);
    json::member(w, "detail", status.detail);
    json::member(w, "busy", status.busy);
    json::member(w, "processed", status.processed);
    json::member(w, "lastError", status.last_error);
    json::member(w, "dropped", status.dropped);
    json::member(w, "backend", status.backend);
    json::member(w, "speechPercent", status.speech_percent);
    json::member(w, "downloadPercent", status.download_percent);
    json::member(w, "tokensPerSecond", status.tokens_per_second);
    json::member(w, "filesIndexed", status.files_indexed);
    json::member(w, "filesPending", status.files_pending);
    json::member(w, "filesDetail", status.files_detail);
    json::member(w, "backupDetail", status.backup_detail);
    json::member(w, "labelsDetail", status.labels_detail);
    json::member(w, "notionDetail", status.notion_detail);
}

void write_json(json::Writer& w, const EngineStatus& status) {
    json::write_object(w, status);
}

void EngineStatus::set_ready(AppState& state, std::string_view model, std::string_view backend) {
    auto status = base::lock(state.engine_status);
    status->available = true;
    status->busy = false;
    status->model = model;
    status->backend = backend;
    status->detail = "ready";
}

void EngineStatus::set_busy(AppState& state, std::string_view model, std::string_view backend,
                            std::string_view window_title) {
    auto status = base::lock(state.engine_status);
    status->available = true;
    status->busy = true;
    status->model = model;
    status->backend = backend;
    status->detail = fmt::format("processing: {}", window_title);
}

void EngineStatus::set_unavailable(AppState& state, std::string_view error) {
    auto status = base::lock(state.engine_status);
    status->available = false;
    status->busy = false;
    status->detail = error;
    status->last_error = std::string(error);
}

void EngineStatus::set_provider_busy(AppState& state) {
    auto status = base::lock(state.engine_status);
    status->busy = false;
    status->detail = "the provider is busy; trying again shortly";
}

void EngineStatus::set_restarting(AppState& state) {
    auto status = base::lock(state.engine_status);
    status->available = false;
    status->detail = "restarting the model runtime";
}

void EngineStatus::set_model_busy(AppState& state) {
    auto status = base::lock(state.engine_status);
    status->busy = false;
    status->detail = "the model was busy; trying again shortly";
}

void EngineStatus::set_last_error(AppState& state, std::string_view error) {
    base::lock(state.engine_status)->last_error = std::string(error);
}

void EngineStatus::set_labels_detail(AppState& state, uint64_t sent) {
    auto status = base::lock(state.engine_status);
    status->labels_detail = fmt::format("sent {} labels", sent);
}

void EngineStatus::set_files_pending(AppState& state, int64_t pending) {
    base::lock(state.engine_status)->files_pending = pending;
}

void EngineStatus::set_files_progress(AppState& state, int64_t indexed, int64_t unvectored,
                                      int64_t queued) {
    auto status = base::lock(state.engine_status);
    status->files_indexed = indexed;
    status->files_pending = queued + unvectored / 16;
    if (queued > 0) {
        status->files_detail = fmt::format("{} files to read", queued);
    } else if (unvectored > 0) {
        status->files_detail = "indexing for search";
    } else {
        status->files_detail = "up to date";
    }
}

}  // namespace kv::state
