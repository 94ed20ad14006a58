// What the shell's tray, shortcuts and overlay call of the subsystems around them: dictation,
// meeting recording, the local model servers, capture now, the reading of the window in front,
// and capture's step once the user consents to an organisation's capture terms. Those subsystems
// install their functions here when they start; until one does, its slot is empty and the shell
// gets the answer that subsystem gives when it has nothing to work with (no recorder, no running
// server, nothing read).
//
// Any thread. `shell_services()` answers a copy taken under a short blocking lock, so a call
// through it holds no lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/observation.h"
#include "store/settings.h"

namespace kv::state {

class App;
struct AppState;

struct ShellServices {
    // Starts or finishes a dictation; a short status word, or the sentence for the user.
    std::function<Result<std::string>(App&, AppState&)> dictation_toggle;
    std::function<bool()> dictation_active;
    // Starts a meeting recording with an empty title, not a voice note; the meeting's id.
    std::function<Result<int64_t>(App&, AppState&)> start_recording;
    std::function<void(App&, AppState&)> stop_meeting;
    // Stops a running recorder (nothing when none runs).
    std::function<void()> stop_recorder;
    // Stops the local model servers.
    std::function<void()> stop_servers;
    // Captures the window in front now; the line for the notch, or the sentence why not.
    std::function<Result<std::string>(App&, AppState&)> capture_now;
    // Reads the window in front with its visible text (browsers only with the flag).
    std::function<std::optional<capture::Observation>(bool read_browser_text)> read_foreground;
    // Whether that program or address is never captured.
    std::function<bool(const store::Settings&, const capture::Observation&)> is_excluded;
    // Cleans captured text line by line.
    std::function<std::string(std::string_view)> clean_lines;
    // The user has just consented to the organisation's capture terms (a command): what start-up
    // does for capture with consent given is done now (the desktop's accessibility switch).
    std::function<void(AppState&)> capture_consent_given;
};

[[nodiscard]] ShellServices shell_services();
void set_shell_services(ShellServices services);
// Fills some slots and leaves the others as they are (each subsystem installs its own).
void change_shell_services(const std::function<void(ShellServices&)>& change);

// The calls with their answers for an empty slot.
[[nodiscard]] Result<std::string> toggle_dictation(App& app, AppState& state);
[[nodiscard]] bool dictation_is_active();
[[nodiscard]] Result<int64_t> start_recording(App& app, AppState& state);
void stop_meeting(App& app, AppState& state);
void stop_recorder();
void stop_model_servers();
[[nodiscard]] Result<std::string> capture_now(App& app, AppState& state);
void capture_consent_given(AppState& state);

}  // namespace kv::state
