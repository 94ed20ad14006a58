// Pausing capture from the tray or the front end. The flag lives in `AppState` (`paused`, read
// by the capture loop every cycle) and is never saved; the tray's pause item says what a click
// will do. Any thread; the pause item's lock is held only for its copy.
#pragma once

namespace kv::state {

struct AppState;

// Sets the flag, and the item's text to "Resume capture" (paused) or "Pause capture".
void set_paused(AppState& state, bool paused);

}  // namespace kv::state
