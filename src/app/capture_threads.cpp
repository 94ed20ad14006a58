#include "app/capture_threads.h"

#include "base/thread_gate.h"
#include "capture/capture_loop.h"
#include "clipboard/watcher.h"
#include "commands/capture_now.h"
#include "files/document_text.h"
#include "privacy/never_capture.h"
#include "shots/shots.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/chrome_lines.h"
#include "sync/membership.h"

namespace kv::app {

void install_capture_services() {
    state::change_shell_services([](state::ShellServices& services) {
        services.capture_now = [](state::App& app, state::AppState& state) {
            return commands::capture_now(app, state);
        };
        // The program's own windows are passed over: the overlay is read for the window behind it.
        services.read_foreground = commands::system_top_window_reader();
        services.is_excluded = [](const store::Settings& settings,
                                  const capture::Observation& seen) {
            return privacy::is_excluded(settings, seen.app_name, seen.app_id, seen.url);
        };
        services.clean_lines = [](std::string_view text) { return store::clean_lines(text); };
    });
}

bool holds_org_seat() {
    return sync::membership::current().has_value();
}

Status start_capture(state::App& app, const std::shared_ptr<state::AppState>& state) {
    capture::ocr_helper_path(state->resource_dir);
    files::text_helper_path(state->resource_dir);
    shots::helper_path(state->resource_dir);

    auto gate = base::open_thread_gate();

    std::weak_ptr<state::AppState> weak = state;
    shell::Host* host = &app.host();
    KV_TRY(capture::spawn_capture_thread(
        [gate, weak, host] {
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
        },
        holds_org_seat));
    KV_TRY(clipboard::spawn_clipboard_watcher([gate, weak] {
        return base::enter<clipboard::ClipboardShared>(gate, weak, [](state::AppState& s) {
            return clipboard::ClipboardShared{s.settings, s.store, s.paused, s.observation};
        });
    }));
    return ok();
}

}  // namespace kv::app
