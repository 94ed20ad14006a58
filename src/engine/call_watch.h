// Call detection: when a meeting program (or a meeting site in a browser) is in front, starts
// a recording by itself (the Settings' `autoListenCalls`) or reminds the user in the notch; a
// recording it started itself is stopped once the meeting window has been away for six checks
// in a row. A step of the memory engine's passes, at most once every 20 seconds.
//
// The watch's own record is behind its lock, never held across reading the window, starting
// or stopping a recording, or another lock.
#pragma once

#include <cstdint>

#include "engine/meeting_screen.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr int64_t kCallCheckMs = 20'000;
inline constexpr int64_t kCallGoneSeconds = 120;
inline constexpr int64_t kCallReminderMs = 900'000;

// One step at `now`.
void call_watch(state::App& app, state::AppState& state, const ForegroundReader& read, int64_t now);
// The same with the program's window reading and clock.
void call_watch(state::App& app, state::AppState& state);

// Whether the watch started the recording that runs now (tests; the tray's item).
[[nodiscard]] bool call_watch_started_recording();
// Back to the state at start.
void reset_call_watch();

}  // namespace kv::engine
