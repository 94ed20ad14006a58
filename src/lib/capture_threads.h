// Start-up's part in capture: finds the helper programs, then starts the threads "capture"
// and "clipboard" over the shared application state. Runs once, on the main thread, at the
// end of the setup step.
//
// Each thread holds the state only weakly and takes it for one cycle or pass at a time, so a
// state that goes away (the end of a test's program) ends them at their next wake-up. When
// the loop has ended (`stop_capture`, and at the latest when the process exits), no new cycle
// starts and the one under way is waited for, seven seconds at most, so that none still uses
// the host or the log while they are torn down.
#pragma once

#include <memory>

#include "lib/result.h"

namespace kv::lib {

class App;
struct AppState;

// Fails with "spawn capture thread" or "spawn clipboard" when a thread cannot start.
[[nodiscard]] Status start_capture(App& app, const std::shared_ptr<AppState>& state);

// No cycle or pass starts any more; waits for the ones under way. Main thread, once the event
// loop has ended.
void stop_capture();

}  // namespace kv::lib
