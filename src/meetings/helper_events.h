// What the audio helper reports on its standard output, one JSON object a line, and what each
// report changes: the shared `RecordingStatus` (microphone and system-audio state, the
// helper's messages, the time of the last sound) and the process-wide counters beside it
// (frames recorded per channel, the microphone refused).
//
//   {"event":"mic","state":"recording"|"denied"|"failed","message":"...","sampleRate":16000}
//   {"event":"system","state":...,"message":"..."}
//   {"event":"tick"|"stopped","micFrames":N,"systemFrames":N,"micPeak":0.5,"systemPeak":0.0}
//
// The event reader (one unnamed thread per running helper) takes the status lock once per
// line, for that line's changes only. The counters are atomics, read and written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/lock.h"
#include "meetings/recording_status.h"

namespace kv::meetings {

// A report whose larger peak is above this counts as a sound.
inline constexpr double kSoundPeak = 0.02;
inline constexpr std::string_view kLog = "kovalune_desktop_lib::meetings";

struct RecorderCounters {
    std::atomic<int64_t> mic_frames{0};  // as the helper last reported them
    std::atomic<int64_t> system_frames{0};
    std::atomic<bool> mic_denied{false};     // the helper reported the microphone refused
    std::atomic<bool> mic_failed{false};     // the helper reported the microphone cannot record
    std::atomic<bool> system_failed{false};  // and the system audio
};

// The process-wide counters.
[[nodiscard]] RecorderCounters& recorder_counters();

// Applies one parsed report to `status` (held by the caller) and `counters`; `now` is the
// time a sound is stamped with. Other events, and reports without a text "event", change
// nothing.
void apply_helper_event(const nlohmann::json& event, RecordingStatus& status,
                        RecorderCounters& counters, int64_t now);

// One line as read (without its line break): skipped when it is not UTF-8 or not JSON;
// otherwise applied under the status lock.
void apply_helper_line(std::string_view line, base::Guarded<RecordingStatus>& status,
                       RecorderCounters& counters);

// The event reader's body: reads `fd` line by line until its end or a read error, applies each
// line, and closes `fd`. A line longer than 64 KiB is dropped whole.
void recorder_events(int fd, std::shared_ptr<base::Guarded<RecordingStatus>> status);

}  // namespace kv::meetings
