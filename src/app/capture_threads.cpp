#include "app/capture_threads.h"

#include "base/thread_gate.h"
#include "capture/capture_loop.h"
#include "clipboard/watcher.h"
#include "files/document_text.h"
#include "shots/shots.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::app {

Status start_capture(state::App& app, const std::shared_ptr<state::AppState>& state) {
    capture::ocr_helper_path(state->resource_dir);
    files::text_helper_path(state->resource_dir);
    shots::helper_path(state->resource_dir);

    auto gate = base::open_thread_gate();

    std::weak_ptr<state::AppState> weak = state;
    shell::Host* host = &app.host();
    KV_TRY(capture::spawn_capture_thread([gate, weak, host] {
        return base::enter<capture::CaptureShared>(gate, weak, [host](state::AppState& s) {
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
        return base::enter<clipboard::ClipboardShared>(gate, weak, [](state::AppState& s) {
            return clipboard::ClipboardShared{s.settings, s.store, s.paused, s.observation};
        });
    }));
    return ok();
}

}  // namespace kv::app
