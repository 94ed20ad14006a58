// Pausing capture from the tray or the front end. The flag lives in `AppState` (`paused`, read
// by the capture loop every cycle) and is never saved; the tray's pause item says what a click
// will do. Any thread; the pause item's lock is held only for its copy.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::state {

struct AppState;

// Sets the flag, and the item's text to "Resume capture" (paused) or "Pause capture".
void set_paused(AppState& state, bool paused);

// Pauses capture because the stored never-capture lists could not be read (`why`), with the
// capture status's line saying so: answers that line. Capture stays paused until a save of the
// Settings (resume_after_settings_saved), so that no program the user excluded is read again
// without the user knowing.
std::string pause_for_lost_privacy_lists(AppState& state, std::string_view why);

// Tells on the capture status's line which fields of the stored Settings fell back to their
// defaults (`fields`, store::fallen_back_fields), capture going on: answers that line.
std::string tell_settings_fallbacks(AppState& state, std::string_view fields);

// After a save of the user's Settings: the line of fields that fell back goes; when the save
// carried the never-capture lists (`lists_saved`), the lists held back are released (their
// rows deleted) and capture paused for them resumes; nothing else. A release that cannot be
// stored keeps capture paused, and answers its error.
Status resume_after_settings_saved(AppState& state, bool lists_saved);

}  // namespace kv::state
