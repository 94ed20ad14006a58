#include "lib/capture_threads.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_loop.h"
#include "clipboard/watcher.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/lock.h"
#include "shots/shots.h"

namespace kv::lib {
namespace {

using namespace std::chrono_literals;

// The cycles and passes under way of one start. A detached thread still emitting through the
// host or writing its log line while those are torn down would crash the ending process.
struct Gate {
    std::atomic<bool> closed{false};
    std::atomic<int> inside{0};
};

// Every start's gate; never destroyed, since the threads outlive every static object.
Guarded<std::vector<std::shared_ptr<Gate>>>& gates() {
    static auto* all = new Guarded<std::vector<std::shared_ptr<Gate>>>();
    return *all;
}

void close_gates() {
    std::vector<std::shared_ptr<Gate>> closing = std::move(*lock(gates()));
    for (auto& g : closing) g->closed.store(true);
    // Long enough for a cycle that waits on a window reading and on the screenshot helper's
    // time-out; a cycle normally ends within milliseconds.
    auto deadline = std::chrono::steady_clock::now() + 7s;
    for (auto& g : closing)
        while (g->inside.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
}

// The values of one cycle, holding the state and the gate while the cycle runs; null once the
// state is gone or the gate closed.
template <class Shared, class Make>
std::shared_ptr<const Shared> enter(const std::shared_ptr<Gate>& gate,
                                    const std::weak_ptr<AppState>& weak, Make make) {
    gate->inside.fetch_add(1);
    auto s = gate->closed.load() ? nullptr : weak.lock();
    if (!s) {
        gate->inside.fetch_sub(1);
        return nullptr;
    }
    // The state goes before the gate is left: this cycle may be its last holder.
    return std::shared_ptr<const Shared>(new Shared(make(*s)), [s, gate](const Shared* p) mutable {
        delete p;
        s.reset();
        gate->inside.fetch_sub(1);
    });
}

}  // namespace

Status start_capture(App& app, const std::shared_ptr<AppState>& state) {
    capture::ocr_helper_path(state->resource_dir);
    shots::helper_path(state->resource_dir);

    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(close_gates); });
    auto gate = std::make_shared<Gate>();
    lock(gates())->push_back(gate);

    std::weak_ptr<AppState> weak = state;
    shell::Host* host = &app.host();
    KV_TRY(capture::spawn_capture_thread([gate, weak, host] {
        return enter<capture::CaptureShared>(gate, weak, [host](AppState& s) {
            return capture::CaptureShared{
                s.settings,
                s.store,
                s.capture_status,
                s.observation,
                s.paused,
                s.db_path,
                [host](std::string_view event) { (void)host->emit(event, nullptr); }};
        });
    }));
    KV_TRY(clipboard::spawn_clipboard_watcher([gate, weak] {
        return enter<clipboard::ClipboardShared>(gate, weak, [](AppState& s) {
            return clipboard::ClipboardShared{s.settings, s.store, s.paused, s.observation};
        });
    }));
    return ok();
}

void stop_capture() {
    close_gates();
}

}  // namespace kv::lib
