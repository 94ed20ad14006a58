#include "app/startup_thread.h"

#include "base/log.h"
#include "base/thread_gate.h"
#include "base/thread_label.h"
#include "capture/startup_reclean.h"
#include "engine/file_indexing.h"
#include "engine/recording.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {

void startup_work(state::App& app, state::AppState& state) {
    {
        auto store = base::lock(state.store);
        (void)capture::reclean_snapshots_if_needed(*store);
    }
    engine::resume_unfinished_meetings(app, state);
    engine::restart_file_watcher(state);
}

void spawn_startup_thread(state::App& app, const std::shared_ptr<state::AppState>& state) {
    auto gate = base::open_thread_gate();
    std::weak_ptr<state::AppState> weak = state;
    auto thread = base::spawn_thread("startup", [&app, gate, weak] {
        struct Held {
            state::AppState& state;
        };
        if (auto held = base::enter<Held>(gate, weak, [](state::AppState& s) { return Held{s}; }))
            startup_work(app, held->state);
    });
    if (!thread) {
        KV_WARN(base::log::kRootTarget, "startup: {}", thread.error());
        return;
    }
    thread->detach();
}

}  // namespace kv::app
