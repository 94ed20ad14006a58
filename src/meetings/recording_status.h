// The state of the current recording, shared between the shell and the recorder threads
// through `AppState` (its `recording`, a shared handle to a guarded value). Created empty:
// not recording, empty texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

    // "recording", "lastSoundAt", "meetingId", "startedAt", "micOk", "systemOk", "detail",
    // "liveText", in this order; absent values are null.
    [[nodiscard]] nlohmann::ordered_json to_json() const;
};

}  // namespace kv::meetings
