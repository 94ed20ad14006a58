#include "lib/engine_threads.h"

#include "engine/memory_engine.h"
#include "engine/notch_update.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/thread_gate.h"

namespace kv::lib {

Status start_memory_engine(App& app, const std::shared_ptr<AppState>& state) {
    auto gate = open_thread_gate();
    std::weak_ptr<AppState> weak = state;
    App* handle = &app;
    return engine::spawn_memory_engine([gate, weak, handle] {
        return enter<engine::EngineShared>(gate, weak, [handle](AppState& s) {
            return engine::EngineShared{
                s, handle->keyring(),
                [handle](std::string_view event) { (void)handle->host().emit(event, nullptr); },
                [handle] { engine::notch_watch(*handle); }};
        });
    });
}

}  // namespace kv::lib
