#include "commands/brief_commands.h"

#include <utility>

#include "base/clock.h"
#include "commands/request_ids.h"
#include "engine/ask_records.h"
#include "engine/ask_thread.h"
#include "engine/day_briefing.h"
#include "engine/entity_profile.h"
#include "engine/memory_gaps.h"
#include "engine/period_review.h"
#include "json/record.h"
#include "runtime/events.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::commands {
namespace {

// "ask-done" with the writer's text and sources, or its error.
void emit_done(const runtime::EmitFn& emit, uint64_t id, Result<engine::WrittenRecap> written) {
    engine::AskResult result;
    if (written) {
        result.id = id;
        result.answer = std::move(written->text);
        result.sources = std::move(written->sources);
    } else {
        result = engine::AskResult::failed(id, written.error());
    }
    (void)emit("ask-done", json::OrderedValue::parse(json::to_text(result)));
}

runtime::TokenFn token_sink(const runtime::EmitFn& emit, uint64_t id) {
    return [&emit, id](std::string_view piece) { runtime::emit_ask_token(emit, id, piece); };
}

}  // namespace

std::vector<store::MemoryGap> memory_gaps(state::AppState& state) {
    return engine::memory_gaps(state, base::now_ms());
}

Result<uint64_t> recap(state::App& app, int64_t ms, std::optional<bool> force,
                       std::optional<bool> week, std::optional<std::string> span) {
    const uint64_t id = next_request_id();
    std::string chosen =
        span ? std::move(*span) : std::string(week.value_or(false) ? "week" : "day");
    state::App* handle = &app;
    KV_TRY(engine::spawn_gated_ask(
        app, "recap",
        [handle, id, ms, force = force.value_or(false), chosen = std::move(chosen)](
            state::AppState& state, const engine::AskEnv&, const runtime::EmitFn& emit) {
            const engine::WriterEnv env = engine::writer_env(state, handle->keyring());
            emit_done(emit, id,
                      engine::write_recap(state, env, ms, chosen, force, token_sink(emit, id)));
        }));
    return id;
}

Result<uint64_t> entity_profile(state::App& app, int64_t id, std::optional<bool> force) {
    const uint64_t request = next_request_id();
    KV_TRY(engine::spawn_gated_ask(
        app, "entity-profile",
        [request, id, force = force.value_or(false)](
            state::AppState& state, const engine::AskEnv& env, const runtime::EmitFn& emit) {
            emit_done(
                emit, request,
                engine::refresh_entity_profile(state, env, id, force, token_sink(emit, request)));
        }));
    return request;
}

}  // namespace kv::commands
