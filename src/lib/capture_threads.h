// Start-up's part in capture: finds the helper programs, then starts the threads "capture"
// and "clipboard" over the shared application state. Runs once, on the main thread, at the
// end of the setup step.
//
// Each thread holds the state only weakly and takes it for one cycle or pass at a time, so a
// state that goes away (the end of a test's program) ends them at their next wake-up.
#pragma once

#include <memory>

#include "lib/result.h"

namespace kv::lib {

class App;
struct AppState;

// Fails with "spawn capture thread" or "spawn clipboard" when a thread cannot start.
[[nodiscard]] Status start_capture(App& app, const std::shared_ptr<AppState>& state);

}  // namespace kv::lib
