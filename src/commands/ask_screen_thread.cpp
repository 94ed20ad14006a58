#include "commands/ask_screen_thread.h"

#include "engine/ask_records.h"
#include "engine/ask_thread.h"
#include "engine/screen_question.h"
#include "json/record.h"
#include "state/app_state.h"

namespace kv::commands {

void ask_screen_thread(state::AppState& state, const engine::AskEnv& env,
                       const runtime::EmitFn& emit, const ScreenQuestion& request) {
    const auto sink = [&](std::string_view piece) {
        runtime::emit_ask_token(emit, request.id, piece);
    };
    Result<engine::ScreenAnswer> run = [&] {
        const state::ModelInUse in_use(state);
        return engine::ask_about_screen(state, env, request.question, request.history, sink);
    }();
    engine::AskResult result =
        run ? engine::AskResult{} : engine::AskResult::failed(request.id, run.error());
    if (run) {
        result.id = request.id;
        result.answer = std::move(run->answer);
        result.sources = std::move(run->sources);
    }
    if (emit) (void)emit("ask-done", json::OrderedValue::parse(json::to_text(result)));
}

Status spawn_ask_screen(state::App& app, ScreenQuestion request) {
    return engine::spawn_gated_ask(
        app, "ask-screen",
        [request = std::move(request)](state::AppState& state, const engine::AskEnv& env,
                                       const runtime::EmitFn& emit) {
            ask_screen_thread(state, env, emit, request);
        });
}

}  // namespace kv::commands
