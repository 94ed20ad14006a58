#include "app/startup_thread.h"

#include "app/engine_threads.h"
#include "app/start_cleanup.h"
#include "base/log.h"
#include "base/thread_gate.h"
#include "base/thread_label.h"
#include "capture/startup_reclean.h"
#include "engine/file_indexing.h"
#include "engine/recording.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

// The start-up work, one piece per call of `step`, each inside the gate.
class StartupWork {
  public:
    StartupWork(state::App& app, std::shared_ptr<base::ThreadGate> gate,
                std::weak_ptr<state::AppState> weak, bool engine_waits)
        : app_(app), gate_(std::move(gate)), weak_(std::move(weak)), engine_waits_(engine_waits) {}

    void run() {
        // The sweeps first: the engine must not hand a pending activity's secret to the model.
        while (inside([this](state::AppState& s) { return sweep_.step(*base::lock(s.store)); })) {
        }
        if (engine_waits_) start_engine();
        while (inside([this](state::AppState& s) { return reclean_.step(*base::lock(s.store)); })) {
        }
        (void)inside([this](state::AppState& s) {
            engine::resume_unfinished_meetings(app_, s);
            engine::restart_file_watcher(s);
            s.startup_work.store(false);
            return false;
        });
    }

  private:
    // `body` on the state inside the gate; false also once the gate closed or the state went.
    template <class Body>
    bool inside(Body body) {
        struct Held {
            state::AppState& state;
        };
        auto held = base::enter<Held>(gate_, weak_, [](state::AppState& s) { return Held{s}; });
        return held && body(held->state);
    }

    void start_engine() {
        if (gate_->closed.load()) return;
        std::shared_ptr<state::AppState> state = weak_.lock();
        if (!state) return;
        if (Status started = start_memory_engine(app_, state); !started)
            KV_WARN(kRootTarget, "startup: memory engine: {}", started.error());
    }

    state::App& app_;
    std::shared_ptr<base::ThreadGate> gate_;
    std::weak_ptr<state::AppState> weak_;
    bool engine_waits_;
    StoredSecretSweep sweep_;
    capture::SnapshotReclean reclean_;
};

}  // namespace

void spawn_startup_thread(state::App& app, const std::shared_ptr<state::AppState>& state,
                          bool engine_waits) {
    auto gate = base::open_thread_gate();
    std::weak_ptr<state::AppState> weak = state;
    state->startup_work.store(true);
    auto thread = base::spawn_thread("startup", [&app, gate, weak, engine_waits] {
        StartupWork(app, gate, weak, engine_waits).run();
    });
    if (!thread) {
        KV_WARN(kRootTarget, "startup: {}", thread.error());
        state->startup_work.store(false);
        if (engine_waits) {
            if (Status started = start_memory_engine(app, state); !started)
                KV_WARN(kRootTarget, "startup: memory engine: {}", started.error());
        }
        return;
    }
    thread->detach();
}

}  // namespace kv::app
