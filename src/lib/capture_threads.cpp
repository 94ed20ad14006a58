#include "lib/capture_threads.h"

#include "capture/capture_loop.h"
#include "clipboard/watcher.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "shots/shots.h"

namespace kv::lib {

Status start_capture(App& app, const std::shared_ptr<AppState>& state) {
    capture::ocr_helper_path(state->resource_dir);
    shots::helper_path(state->resource_dir);

    std::weak_ptr<AppState> weak = state;
    shell::Host* host = &app.host();
    KV_TRY(capture::spawn_capture_thread(
        [weak, host]() -> std::shared_ptr<const capture::CaptureShared> {
            auto s = weak.lock();
            if (!s) return nullptr;
            auto* shared = new capture::CaptureShared{
                s->settings,
                s->store,
                s->capture_status,
                s->observation,
                s->paused,
                s->db_path,
                [host](std::string_view event) { (void)host->emit(event, nullptr); }};
            // The pointer keeps the state alive for as long as the cycle holds it.
            return std::shared_ptr<const capture::CaptureShared>(
                shared, [s](const capture::CaptureShared* p) { delete p; });
        }));
    KV_TRY(clipboard::spawn_clipboard_watcher(
        [weak]() -> std::shared_ptr<const clipboard::ClipboardShared> {
            auto s = weak.lock();
            if (!s) return nullptr;
            auto* shared =
                new clipboard::ClipboardShared{s->settings, s->store, s->paused, s->observation};
            return std::shared_ptr<const clipboard::ClipboardShared>(
                shared, [s](const clipboard::ClipboardShared* p) { delete p; });
        }));
    return ok();
}

}  // namespace kv::lib
