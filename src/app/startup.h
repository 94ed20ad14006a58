// The program's spine: building the application around the host, the setup step that
// prepares everything the other modules rely on (data folder, log, database, settings, the
// shared state, deep links), the event loop on the main thread, and the reactions to the run
// and window events (exit, the main window's close button).
//
// Everything here runs on the main thread. A setup error is fatal: it is logged as a panic
// of the main thread and the process ends.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/result.h"
#include "privacy/never_capture.h"
#include "shell/host/host.h"
#include "state/fwd.h"

namespace kv::app {

// Programs whose activities are deleted at every start, in this order: the built-in
// never-capture programs.
inline const std::array<std::string_view, 30>& kNeverCapturePurge = privacy::kNeverCaptureApps;

// The whole program: the single-instance guard (a second launch hands over and ends here),
// the configuration, the host, the loop. Answers the process's exit code.
[[nodiscard]] int run(const CommandLine& line);

// The application's configuration: the windows "main", "overlay" and "notch", the content
// security policy, the deep-link scheme and the embedded front end.
[[nodiscard]] shell::AppConfig build_config();
// The same, built on a thread with an 8 MiB stack that is joined at once.
[[nodiscard]] Result<shell::AppConfig> build_config_on_big_stack();

// Runs the host's loop with the handlers below and the command dispatcher (bridge/dispatcher.h)
// over an async run time that lives as long as the loop; the setup step runs when the loop is
// ready. `on_stopping`, when given, is called once the loop has ended (at its exit events),
// before the threads are stopped and commands still running are waited for. Answers the loop's exit
// code.
[[nodiscard]] int run_loop(state::App& app, const std::function<void()>& on_stopping = {});

// The setup step.
[[nodiscard]] Status setup(state::App& app);

void on_run_event(state::App& app, const shell::RunEvent& event);
shell::WindowEventResponse on_window_event(state::App& app, const shell::WindowEvent& event);

// The program's resource folder: the installed one beside its executable
// (platform/install_layout.h), else the executable's folder; none when that is unknown.
[[nodiscard]] std::optional<std::filesystem::path> resource_dir();

// Ends the process (exit code 1) after a setup error: its sentence as an error line of the log
// (echoed to standard error), or "kovalune: {sentence}" on standard error before the log is
// open. Never a panic's line: the program stops here on purpose.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace kv::app
