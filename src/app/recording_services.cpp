#include "app/recording_services.h"

#include "engine/recording.h"
#include "meetings/recorder.h"
#include "state/shell_services.h"

namespace kv::app {

void install_recording_services() {
    state::change_shell_services([](state::ShellServices& services) {
        services.start_recording = [](state::App& app, state::AppState& state) {
            return engine::start_recording(app, state, "", false);
        };
        services.stop_meeting = [](state::App& app, state::AppState& state) {
            engine::stop_meeting(app, state);
        };
        // The meeting stays 'recording' and is processed at the next start.
        services.stop_recorder = [] { (void)meetings::stop_recorder(); };
    });
}

}  // namespace kv::app
