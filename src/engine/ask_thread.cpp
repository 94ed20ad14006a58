#include "engine/ask_thread.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/thread_gate.h"
#include "base/thread_label.h"
#include "engine/ask_pipeline.h"
#include "engine/ask_records.h"
#include "engine/followups.h"
#include "engine/prompt_pieces.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

void emit_record(const runtime::EmitFn& emit, std::string_view event,
                 const json::OrderedValue& payload) {
    if (emit) (void)emit(event, payload);
}

}  // namespace

void ask_thread(state::AppState& state, const AskEnv& env, const runtime::EmitFn& emit,
                AskRequest request) {
    std::vector<AskTurn> history = std::move(request.history);
    if (history.empty() && request.conversation_id)
        history = conversation_history(state, *request.conversation_id);

    const TokenSink sink = [&](std::string_view piece) {
        runtime::emit_ask_token(emit, request.id, piece);
    };
    Result<AskAnswer> run = [&] {
        const state::ModelInUse in_use(state);
        return answer_question(state, env, request.question, std::move(history), request.draft,
                               sink);
    }();

    AskResult result;
    if (run) {
        if (request.conversation_id) {
            // A store that refuses the answer changes nothing of what the windows are told.
            (void)base::lock(state.store)
                ->add_message(*request.conversation_id, "assistant", run->answer,
                              sources_to_json(run->sources), base::now_ms());
        }
        result.id = request.id;
        result.answer = run->answer;
        result.sources = run->sources;
        result.unverified = run->unverified;
        result.checked = run->checked;
        result.scope_fixed = run->scope_fixed;
    } else {
        result = AskResult::failed(request.id, run.error());
    }
    emit_record(emit, "ask-done", json::OrderedValue::parse(json::to_text(result)));
    if (!run) return;

    auto followups = suggest_followups(state, env, request.question, run->answer);
    if (followups && !followups->empty())
        emit_record(emit, "ask-followups",
                    json::OrderedValue{{"id", request.id}, {"followups", *followups}});
}

Status spawn_with_state(state::App& app, std::string name, GatedBody body) {
    std::weak_ptr<state::AppState> weak = app.state();
    auto gate = base::open_thread_gate();
    platform::Keyring* keyring = &app.keyring();
    auto thread =
        base::spawn_thread(std::move(name), [weak, gate, keyring, body = std::move(body)] {
            struct Held {
                state::AppState* state;
            };
            auto held = base::enter<Held>(gate, weak, [](state::AppState& s) { return Held{&s}; });
            if (!held) return;
            body(*held->state, ask_env(*held->state, *keyring), *gate);
        });
    if (!thread) return fail(thread.error());
    thread->detach();
    return ok();
}

Status spawn_gated_ask(state::App& app, std::string_view name, AskBody body) {
    state::App* handle = &app;
    auto started = spawn_with_state(
        app, std::string(name),
        [handle, body = std::move(body)](state::AppState& state, const AskEnv& env,
                                         const base::ThreadGate& gate) {
            const runtime::EmitFn emit = [handle, &gate](std::string_view event,
                                                         const json::OrderedValue& payload) {
                return gate.closed.load() ? ok() : handle->host().emit(event, payload);
            };
            body(state, env, emit);
        });
    if (!started) {
        KV_ERROR(kLog, "spawn {}: {}", name, started.error());
        return fail(fmt::format("spawn {}: {}", name, started.error()));
    }
    return ok();
}

Status spawn_ask(state::App& app, AskRequest request) {
    return spawn_gated_ask(app, "ask",
                           [request = std::move(request)](state::AppState& state, const AskEnv& env,
                                                          const runtime::EmitFn& emit) mutable {
                               ask_thread(state, env, emit, std::move(request));
                           });
}

}  // namespace kv::engine
