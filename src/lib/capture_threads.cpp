#include "lib/capture_threads.h"

#include "capture/capture_loop.h"
#include "clipboard/watcher.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/thread_gate.h"
#include "shots/shots.h"

namespace kv::lib {

Status start_capture(App& app, const std::shared_ptr<AppState>& state) {
    capture::ocr_helper_path(state->resource_dir);
    shots::helper_path(state->resource_dir);

    auto gate = open_thread_gate();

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

}  // namespace kv::lib
