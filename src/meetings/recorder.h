// The audio helper "kovalune-audio" and the one recording that runs at a time.
//
// The helper is a companion program (tools/kovalune-audio.cpp): started as
// `kovalune-audio FOLDER [--no-system]`, it writes the microphone to FOLDER/mic.wav and, unless
// told "--no-system", the system audio to FOLDER/system.wav, and reports on its standard
// output (meetings/helper_events.h). Stopping it is terminating it; it then finishes its files.
// It also ends by itself once its standard output is gone, so a program that dies leaves
// nothing recording.
//
// The recorder slot is process-wide, behind its own lock, held only to look, fill or empty
// it; a full slot means a meeting, a voice note or a dictation records. Every start holds
// `recording_start_lock()` from its check of the slot until the slot is filled (or the start
// failed), so that two starts at once cannot both pass the check. Lock order: the start lock,
// then one at a time the Store, the status and the slot; no two of the last three together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "base/lock.h"
#include "base/result.h"
#include "meetings/recording_status.h"
#include "platform/process.h"

namespace kv::meetings {

inline constexpr std::string_view kAudioHelper = "kovalune-audio";
inline constexpr std::string_view kAlreadyRecording = "Already recording";

struct Recorder {
    platform::Child child;
    std::filesystem::path folder;
    int64_t meeting_id = 0;  // 0: no meeting (a dictation)
    int64_t started_at = 0;  // ms since 1970
};

// What a recorder was, once taken out of the slot (or as the slot holds it now).
struct RecorderInfo {
    std::filesystem::path folder;
    int64_t meeting_id = 0;
    int64_t started_at = 0;

    bool operator==(const RecorderInfo&) const = default;
};

[[nodiscard]] base::Guarded<std::monostate>& recording_start_lock();

// The helper: the resource folder's "audio" folder, then the build folder of a development
// build; none when it is in neither.
[[nodiscard]] std::optional<std::filesystem::path> audio_helper_path(
    const std::optional<std::filesystem::path>& resource_dir);

// The slot's recorder, copied; none when nothing records.
[[nodiscard]] std::optional<RecorderInfo> current_recorder();
[[nodiscard]] bool recorder_running();

// Makes the folder, starts the helper with its event reader and fills the slot. Resets the
// frame counters and the microphone's refusal, and clears `last_sound_at`. Fails with
// "Already recording" while the slot is full, the system's sentence when the folder cannot
// be made, "could not start the recorder: {}" when the helper cannot start.
[[nodiscard]] Status start_recorder(const std::filesystem::path& helper,
                                    const std::filesystem::path& folder, int64_t meeting_id,
                                    int64_t started_at,
                                    const std::shared_ptr<base::Guarded<RecordingStatus>>& status,
                                    bool microphone_only);

// Empties the slot, then ends the helper (terminated, waited for a few seconds, killed when it
// does not end) with the slot's lock let go. None when the slot was empty.
std::optional<RecorderInfo> stop_recorder();

}  // namespace kv::meetings
