// Capturing the window in front on the user's request: the one operation behind the command
// `capture_now` and the tray's "Capture my screen". It reads the topmost window of another
// program (else takes the capture thread's last reading), refuses what capture would never
// keep, and stores it at once as a new activity marked 'urgent', so that the memory engine
// takes it before everything pending.
//
// Any thread but the display's own loop (it reads windows through the calling thread's own
// connection). Locks, one after the other, never two at once: the Settings (a copy), the last
// reading (a copy, only for the fallback), then the Store across the inserts. No lock is held
// while the window is read or while the event is emitted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/observation.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr std::string_view kNothingInFront = "Nothing in front to capture.";
inline constexpr std::string_view kNeverCaptured =
    "Kovalune never captures this window (it is on the never-capture list).";

// Reads the topmost window of another program, with its text (browser text only with the
// flag); none when there is none.
using TopWindowReader = std::function<std::optional<capture::Observation>(bool read_browser_text)>;

// The reader of this thread's own display connection: the window in front, or the first of
// the 40 below it that belongs to another program; none without a display.
[[nodiscard]] TopWindowReader system_top_window_reader();

// The capture label: the window title when it is not blank, else the program name.
[[nodiscard]] std::string capture_label(const capture::Observation& observation);

// The operation: the label of what was captured, or why nothing was.
[[nodiscard]] Result<std::string> capture_window_now(state::App& app, state::AppState& state,
                                                     const TopWindowReader& read_top_window);

// The command's body, with the system reader.
[[nodiscard]] Result<std::string> capture_now(state::App& app, state::AppState& state);

}  // namespace kv::commands
