#include "app/engine_threads.h"

#include "app/notch_update.h"
#include "base/thread_gate.h"
#include "engine/memory_engine.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {

Status start_memory_engine(state::App& app, const std::shared_ptr<state::AppState>& state) {
    auto gate = base::open_thread_gate();
    std::weak_ptr<state::AppState> weak = state;
    state::App* handle = &app;
    return engine::spawn_memory_engine([gate, weak, handle] {
        return base::enter<engine::EngineShared>(gate, weak, [handle](state::AppState& s) {
            return engine::EngineShared{
                s,
                handle->keyring(),
                [handle](std::string_view event) { (void)handle->host().emit(event, nullptr); },
                [handle] { app::notch_watch(*handle); },
                handle,
                [handle](std::string_view kind, std::string_view title,
                         const std::vector<std::string>& lines) {
                    app::notch_update(*handle, kind, title, lines);
                },
                [handle](std::string_view title, std::string_view body) {
                    (void)handle->host().notify(title, body);
                }};
        });
    });
}

}  // namespace kv::app
