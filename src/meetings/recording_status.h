// The state of the current recording, shared between the shell and the recorder threads
// through `AppState` (its `recording`, a shared handle to a guarded value). Created empty:
// not recording, empty texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.h"

namespace kv::meetings {

struct RecordingStatus {
    bool recording = false;
    std::optional<int64_t> last_sound_at;  // ms since 1970
    std::optional<int64_t> meeting_id;
    std::optional<int64_t> started_at;  // ms since 1970
    bool mic_ok = false;
    bool system_ok = false;
    std::string detail;
    std::string live_text;

    bool operator==(const RecordingStatus&) const = default;
};

// Every member under its JSON key, in the order above: "recording", "lastSoundAt",
// "meetingId", "startedAt", "micOk", "systemOk", "detail", "liveText"; absent values are null.
// The status leads the recording_status result, whose own keys follow these.
void write_members(json::Writer& w, const RecordingStatus& status);
void write_json(json::Writer& w, const RecordingStatus& status);

}  // namespace kv::meetings
