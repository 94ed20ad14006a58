// Recorded meetings and voice notes: one row of `meetings` per recording, tied to the activity
// whose snapshots hold its transcript, with its status ('recording', 'transcribing', 'done',
// 'failed'), the notes, the attendees and the speaker list; and the two shapes read from it:
// the `Meeting` that the front end lists and the finished work meeting that organisation sync
// shares. The operations are methods of `Store` (store/meeting_rows.cpp), called under the
// Store lock, one call per hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kv::store {

// The program name of a meeting's activity.
inline constexpr std::string_view kMeetingAppName = "Meeting";

namespace meeting_status {
inline constexpr std::string_view kRecording = "recording";
inline constexpr std::string_view kTranscribing = "transcribing";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";
}  // namespace meeting_status

// One voice of a meeting: the label its transcript lines carry and the name shown for it.
// JSON {"label", "name"}; also read from a two-element array [label, name]; both required.
struct Speaker {
    std::string label;
    std::string name;

    bool operator==(const Speaker&) const = default;
    static const json::Record<Speaker>& json_record();
};

// A `speakers` column value as a list; anything unreadable (also one bad entry) gives [].
[[nodiscard]] std::vector<Speaker> speakers_json(std::string_view text);

// One meeting as listed, written with its keys in this order.
struct Meeting {
    int64_t id = 0;
    int64_t activity_id = 0;
    std::string title;
    int64_t started_at = 0;
    std::optional<int64_t> ended_at;  // null while it records
    std::string status;
    std::string detail;
    std::optional<std::string> memory_title;  // null while the activity has no memory
    std::optional<std::string> memory_summary;
    std::string notes;
    std::vector<std::string> attendees;
    bool has_audio = false;  // its audio folder holds a regular file "mic.wav"
    std::vector<Speaker> speakers;

    bool operator==(const Meeting&) const = default;
    static const json::Record<Meeting>& json_record();
};

// A finished meeting in the work scope, as organisation sync reads it.
struct WorkMeeting {
    int64_t id = 0;
    std::string title;
    int64_t started_at = 0;
    std::optional<int64_t> ended_at;
    std::string notes;
    std::vector<std::string> attendees;

    bool operator==(const WorkMeeting&) const = default;
};

// A meeting found by its start time (the resumption at start-up).
struct MeetingStart {
    int64_t id = 0;
    int64_t started_at = 0;
    std::string status;

    bool operator==(const MeetingStart&) const = default;
};

}  // namespace kv::store
