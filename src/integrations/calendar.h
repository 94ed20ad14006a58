// The user's calendar, read through the calendar helper: a companion program
// ("kovalune-calendar", in the "audio" folder of the program's resources) that takes one
// argument, N hours ahead written in decimal or "-N" for the last N hours, prints one JSON
// object ({"events": [...]} or {"error": "..."}) and exits. A helper may hang while the system
// asks the user for access, so every run has a time-out after which it is killed.
//
// Every function blocks its caller while the helper runs and takes no lock, except
// `upcoming_events_for`, which takes the Settings lock for one read first. Several runs may go
// on at once from different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "state/fwd.h"

namespace kv::integrations {

// One calendar entry as the helper sends it and as the command returns it.
struct Event {
    std::string id;
    std::string title;
    int64_t start = 0;  // ms since 1970
    int64_t end = 0;
    bool all_day = false;
    std::string location;
    std::string notes;
    std::string calendar;
    std::vector<std::string> attendees;
    std::string organizer;
    std::string question;  // the Ask question offered with an upcoming event
    bool operator==(const Event&) const = default;
    // JSON: {"id", "title", "start", "end", "allDay", "location", "notes", "calendar",
    // "attendees", "organizer", "question"}.
    static const json::Record<Event>& json_record();
};

inline constexpr std::string_view kCalendarHelper = "kovalune-calendar";
inline constexpr std::string_view kHelperMissing = "calendar helper missing from this build";
inline constexpr std::string_view kNoCalendarAccess = "calendar access not granted";
inline constexpr std::string_view kHelperTimedOut =
    "helper did not answer in time (a permission prompt may be waiting)";
inline constexpr std::chrono::seconds kUpcomingTimeout{150};
inline constexpr std::chrono::seconds kPastTimeout{20};
// The recording start asks for the event on now; it must not hold the start up for long.
inline constexpr std::chrono::seconds kCurrentEventTimeout{5};

// The helper's whole standard output (its error output dropped; output that is not UTF-8
// counts as empty), or "helper: {reason}" when it cannot start, or kHelperTimedOut when it
// has not finished within `timeout` (it is killed). Its exit status is not looked at.
[[nodiscard]] Result<std::string> run_helper(const std::filesystem::path& program,
                                             std::string_view argument,
                                             std::chrono::milliseconds timeout);

// The calendar helper's file: "audio/kovalune-calendar" in the resource folder, else the one
// of a development build's folder, when it is a file; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> calendar_helper_path(
    const std::optional<std::filesystem::path>& resource_dir);

// Reads the helper's answer: not JSON (the empty text too) gives kNoCalendarAccess; a text
// "error" is the error; otherwise the "events" list when every entry reads as an Event, and
// the empty list when it is missing, not a list or any entry is refused.
[[nodiscard]] Result<std::vector<Event>> read_calendar_answer(std::string_view text);

// 'Prepare me for "{title}" with {attendees}. What do I know ...?' (no " with " part without
// attendees).
[[nodiscard]] std::string event_question(const Event& event);

// The events of the next `hours`, each with its question; the events of the last `hours`.
[[nodiscard]] Result<std::vector<Event>> upcoming_events(const std::filesystem::path& helper,
                                                         int64_t hours);
[[nodiscard]] Result<std::vector<Event>> past_events(const std::filesystem::path& helper,
                                                     int64_t hours);

// The first event, in the list's order, that is not all-day and is on at `now`: from ten
// minutes before its start to fifteen minutes after its end.
[[nodiscard]] std::optional<Event> current_calendar_event(const std::vector<Event>& events,
                                                          int64_t now);

// The title of the event on at `now` (the helper run with "1" for at most 5 s), when it has one
// that is not blank; none for any failure on the way (no helper, no answer, no such event).
[[nodiscard]] std::optional<std::string> current_event_title(
    const std::optional<std::filesystem::path>& resource_dir, int64_t now);

// The calendar as the program reads it: nothing when `calendarEnabled` is off (no helper is
// run), kHelperMissing without a helper, else upcoming_events.
[[nodiscard]] Result<std::vector<Event>> upcoming_events_for(state::AppState& state, int64_t hours);

}  // namespace kv::integrations
