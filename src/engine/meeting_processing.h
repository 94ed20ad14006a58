// The processing of a stopped meeting, on its own thread "transcribe" (one per meeting; several
// may run at once, each on its own folder and row): both channels transcribed, labelled and
// merged, the transcript stored as the snapshots of the meeting's activity (so that the memory
// engine makes a memory of it), the row 'done' ("{} turns") or 'failed' (the reason), then the
// recording folder removed unless `keepAudio` is on, and the write-up.
//
// The folder goes only once the row says how processing ended and only when the transcript
// stands (stored, or nothing was heard): a folder kept with "mic.wav" is processed again at the
// next start. Locks are taken one at a time for their own step (Store, Settings, Store, the
// status); the speech program runs with none held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::engine {

class AppLink;

inline constexpr std::string_view kNothingHeard = "nothing was heard";
inline constexpr std::string_view kSpeechEngineMissing = "speech engine missing";
// Neither channel holds a sound (no sound server, say): told before anything else, since a
// failed download of the speech model would then hide the cause.
inline constexpr std::string_view kNoSoundRecorded =
    "No sound could be recorded: neither the microphone nor the system audio gave any. Check "
    "that a sound server (PulseAudio or PipeWire) runs and a microphone is there, then record "
    "again.";
// {} = why, in brief ("Could not resolve host").
inline constexpr std::string_view kSpeechModelNotDownloaded =
    "The speech model could not be downloaded ({}), so the meeting was not written up; its "
    "recording is kept. Check the internet connection.";
inline constexpr std::string_view kNoSpeakerSeparation =
    "speaker separation is not available on Linux yet";
// Consecutive transcript chunks are stamped this far apart from the meeting's start.
inline constexpr int64_t kChunkSpacingMs = 60'000;

// How the transcription of a meeting ended.
struct Transcribed {
    Result<int64_t> turns;  // the entries of the transcript, or why the meeting failed
    bool settled = false;   // the transcript stands: the folder may go (unless keepAudio)
};

// Transcribes the folder's "mic.wav" and "system.wav" and stores the transcript.
[[nodiscard]] Transcribed transcribe_meeting(state::AppState& state,
                                             const std::filesystem::path& folder,
                                             int64_t meeting_id, int64_t started_at);

// The thread's body.
void process_meeting(const AppLink& link, state::AppState& state,
                     const std::filesystem::path& folder, int64_t meeting_id, int64_t started_at);

}  // namespace kv::engine
