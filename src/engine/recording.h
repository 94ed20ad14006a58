// The life cycle of a recording of a meeting or a voice note: the start (readiness, title,
// recording folder, meeting row, status, audio helper, live transcript, tray text), the stop
// (status, row, hand-over to processing on the thread "transcribe"), the stop after six
// minutes without a sound, and at start-up the processing of recordings that were never
// processed.
//
// Starts and stops come from command tasks, the tray's own thread, call detection and the
// memory engine's passes; the resumption from the thread "startup". Every start holds the
// recording start lock (meetings/recorder.h) from its check of the slot to the filled slot;
// inside it the Store, the status and the slot are each locked for their own step only. No
// lock is held while the calendar helper runs. Events go to every window with a null payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "meetings/recording_status.h"
#include "state/fwd.h"
#include "store/settings.h"

namespace kv::engine {

inline constexpr std::string_view kRecorderMissing = "recorder missing";
inline constexpr std::string_view kMeetingsChanged = "meetings-changed";
// A recording with no sound for this long is stopped.
inline constexpr int64_t kSilenceStopMs = 360'000;
// A recording folder belongs to the meeting that started within this much of its name.
inline constexpr int64_t kResumeToleranceMs = 1'999;

// The recording's title: the given one trimmed; else "Voice note {local date and time}" for a
// voice note; else, with `calendarEnabled` on, the title of the calendar's event on at the start
// (the calendar helper of `resource_dir` or of the build, given 5 s); else "Meeting {local date
// and time}".
[[nodiscard]] std::string recording_title(
    std::string_view given, bool voice_note, int64_t started_at, const store::Settings& settings,
    const std::optional<std::filesystem::path>& resource_dir = std::nullopt);

// The data folder's "recordings".
[[nodiscard]] std::filesystem::path recordings_dir(const state::AppState& state);

// Starts a recording; answers the meeting's id, or "Already recording", the readiness text,
// "recorder missing", the Store's error or the recorder's. A start that fails once its row
// exists marks the row 'failed' with the error, resets the status and emits
// "meetings-changed".
[[nodiscard]] Result<int64_t> start_recording(state::App& app, state::AppState& state,
                                              std::string_view title, bool voice_note);

// Stops whatever records: a dictation is finished instead; a meeting's recorder is ended, its
// row marked 'transcribing' and processing handed to the thread "transcribe". Nothing happens
// when nothing records.
void stop_meeting(state::App& app, state::AppState& state);

// Ends the recording of the meeting `meeting_id` (of any meeting when none is given) without
// keeping it, for a meeting about to be deleted: the helper is stopped, nothing is processed,
// and the status and the tray say that nothing records. A dictation is left alone. False when
// no such recording ran. Holds the recording start lock, so no start slips in between.
bool discard_recording(state::AppState& state, std::optional<int64_t> meeting_id);

// Starts the thread "transcribe" that processes the meeting (meeting_processing.h).
// `meetings_processing` counts those threads from their start to their very end, which comes
// after the meeting's row says how processing ended (the write-up and the last event follow).
[[nodiscard]] int meetings_processing();
void spawn_transcribe(state::App& app, state::AppState& state, std::filesystem::path folder,
                      int64_t meeting_id, int64_t started_at);

// Whether a recording with this status has been silent long enough at `now` to be stopped.
[[nodiscard]] bool silence_due(const meetings::RecordingStatus& status, int64_t now);

// The silence stop, each pass of the memory engine: tells the notch and stops the recording.
void auto_stop_silent_meeting(state::App& app, state::AppState& state);
void auto_stop_silent_meeting(state::App& app, state::AppState& state, int64_t now);

// Processes again, each on its own thread, the meetings not 'done' whose folder in
// "recordings" still holds "mic.wav" (the folder named by the start time, within 1,999 ms).
void resume_unfinished_meetings(state::App& app, state::AppState& state);

// "Stop recording ●" or "Record meeting" on the tray's meeting item, when there is one.
void set_tray_recording(state::AppState& state, bool on);

}  // namespace kv::engine
