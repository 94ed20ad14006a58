// Pausing capture from the tray or the front end. The flag lives in `AppState` (`paused`, read
// by the capture loop every cycle) and is never saved; the tray's pause item says what a click
// will do. Any thread; the pause item's lock is held only for its copy.
#pragma once

#include <string>
#include <string_view>

namespace kv::state {

struct AppState;

// Sets the flag, and the item's text to "Resume capture" (paused) or "Pause capture".
void set_paused(AppState& state, bool paused);

// Pauses capture because the stored never-capture lists could not be read (`why`), with the
// capture status's line saying so: answers that line. Capture stays paused until a save of the
// Settings (resume_after_settings_saved), so that no program the user excluded is read again
// without the user knowing.
std::string pause_for_lost_privacy_lists(AppState& state, std::string_view why);

// After a save of the user's Settings: capture paused for lost lists resumes; nothing else.
void resume_after_settings_saved(AppState& state);

}  // namespace kv::state
