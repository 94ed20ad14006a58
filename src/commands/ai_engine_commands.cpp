#include "commands/ai_engine_commands.h"

#include "engine/bundled_runtime.h"
#include "engine/cloud_keys.h"
#include "engine/engine_check.h"
#include "json/record.h"
#include "runtime/embed.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::commands {

void write_json(json::Writer& w, const AiEngineReport& report) {
    w.begin_object();
    json::write_leading(w, report.engine);
    json::member(w, "requests", report.requests);
    w.end_object();
}

AiEngineReport ai_engine_status(state::AppState& state) {
    return {engine::ai_engine_status(state), runtime::load_request_log()};
}

std::string test_cloud_engine(state::App& app, state::AppState& state) {
    auto tested = engine::test_cloud_engine(state, app.keyring());
    return tested ? std::move(*tested) : std::move(tested).error();
}

uint64_t quobel_files_size(state::AppState& state) {
    uint64_t total = 0;
    for (const auto& [file, length] : engine::quobel_files_size(state)) total += length;
    return total;
}

Result<uint64_t> remove_quobel_files(state::App& app, state::AppState& state) {
    return engine::remove_quobel_files(state, app.keyring());
}

bool has_cloud_key(state::App& app, std::string provider) {
    return engine::has_cloud_key(app.keyring(), provider).has_value();
}

Status set_cloud_key(state::App& app, state::AppState& state, std::string provider,
                     std::string key) {
    KV_TRY(engine::set_cloud_key(app.keyring(), provider, key));
    state.engine_wake->store(true);
    return ok();
}

Result<std::vector<std::string>> list_cloud_models(state::App& app, std::string provider) {
    auto key = engine::has_cloud_key(app.keyring(), provider);
    if (!key) return fail(std::string(kSaveKeyFirst));
    return runtime::list_models(provider, *key);
}

}  // namespace kv::commands
