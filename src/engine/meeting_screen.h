// What the meeting window showed during a recording: the watch reads the window in front at
// most every 45 seconds while a recording runs and keeps its distinct lines when it is a
// video meeting; meeting processing takes those lines, with the names among them, as the
// meeting's screen text and attendees. Also the test of what counts as a meeting place,
// which call detection shares.
//
// The kept lines are one process-wide list behind its own lock, held only for short list
// work; the window is read with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/observation.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr int64_t kScreenWatchIntervalMs = 45'000;
inline constexpr size_t kScreenLinesKept = 400;
inline constexpr size_t kScreenLineChars = 200;
inline constexpr size_t kScreenTextChars = 6'000;
inline constexpr size_t kAttendeesKept = 12;

// Reads the window in front: with its visible text when `want_text`, browsers' texts and
// addresses only with `read_browser_text`; none when there is no window or it cannot be read.
using ForegroundReader =
    std::function<std::optional<capture::Observation>(bool read_browser_text, bool want_text)>;

// The program's own reader (the shell's window reading; the text is dropped when not wanted).
[[nodiscard]] ForegroundReader system_foreground();

[[nodiscard]] bool is_meeting_place(std::string_view app_name,
                                    const std::optional<std::string>& address);
// The test on a reading: its program name, else its executable's file stem (desktop entries
// rename programs), with its web address.
[[nodiscard]] bool meeting_place_in_front(const capture::Observation& seen);
[[nodiscard]] bool looks_like_person_name(std::string_view text);

struct ScreenAttendees {
    std::string text;
    std::vector<std::string> names;
};

// One step of the watch at `now`; true when a line was added.
bool meeting_screen_watch(state::AppState& state, const ForegroundReader& read, int64_t now);
// Takes the kept lines (the list is left empty) as the screen text and the names among them.
[[nodiscard]] ScreenAttendees attendees_from_screen();
// Empties the kept lines and the time of the last reading: a new recording starts with none
// and reads at once.
void clear_meeting_screen();
// The candidates of one reading, as kept (tests and the notch's context).
void keep_screen_lines(const std::vector<std::string>& candidates);

}  // namespace kv::engine
