// Bodies of the meeting commands: starting a meeting or a voice note, stopping whatever
// records, the live recording status that the main window asks for every few seconds, the
// list of meetings, renaming a meeting or a voice, deleting a meeting, its notes, its
// write-up, its kept audio and the speaker-separation models. Recording itself is the
// engine's (engine/recording.h), the notes and the write-up too.
//
// Command tasks, any thread. `recording_status` copies the status under its lock and asks the
// readiness and the dictation flag after letting it go; `list_meetings` holds the Store lock
// for its one query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "meetings/recording_status.h"
#include "state/fwd.h"
#include "store/meetings.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultMeetingLimit = 100;
inline constexpr uint32_t kLargestMeetingLimit = 1'000;

// The new meeting's id; an absent title is an empty one (the engine picks the title), an
// absent `voiceNote` false.
[[nodiscard]] Result<int64_t> start_meeting(state::App& app, state::AppState& state,
                                            std::optional<std::string> title,
                                            std::optional<bool> voice_note);

void stop_meeting(state::App& app, state::AppState& state);

// The recording status answer: the status's keys ("recording" false while a dictation runs),
// then "micSeconds", "systemSeconds" (frames / 16,000, whole seconds), "ready", "detailReady"
// and "dictating".
struct RecordingReport {
    meetings::RecordingStatus status;
    int64_t mic_seconds = 0;
    int64_t system_seconds = 0;
    bool ready = false;
    std::string detail_ready;
    bool dictating = false;
};
void write_json(json::Writer& w, const RecordingReport& report);

[[nodiscard]] RecordingReport recording_status(state::AppState& state);

// Newest first, at most `limit` (100 when absent, 1,000 at most).
[[nodiscard]] Result<std::vector<store::Meeting>> list_meetings(state::AppState& state,
                                                                std::optional<uint32_t> limit);

// Trims the title ("A meeting needs a name" when nothing is left), renames the meeting and its
// activity, tells the windows.
[[nodiscard]] Status rename_meeting(state::App& app, state::AppState& state, int64_t id,
                                    std::string title);

// The meeting's write-up in Markdown, with its transcript when asked.
[[nodiscard]] Result<std::string> meeting_summary(state::AppState& state, int64_t id,
                                                  std::optional<bool> transcript);

// Renames a voice in the meeting's transcript and speaker list ("Enter a name" for a blank name
// or one with ":"); answers the number of snapshots changed. Wakes the engine, tells the windows.
[[nodiscard]] Result<int64_t> rename_speaker(state::App& app, state::AppState& state, int64_t id,
                                             std::string label, std::string name);

// Deletes the meeting with its activity, snapshots and memories, and its audio folder when that
// lies inside the data folder's "recordings". Does not stop a recorder.
[[nodiscard]] Status delete_meeting(state::App& app, state::AppState& state, int64_t id);

// Writes the meeting's notes again on a thread of its own; answers at once.
void meeting_notes(state::App& app, int64_t id);

// Opens the meeting's kept "mic.wav" (or shows it in the file manager with `reveal`).
[[nodiscard]] Status open_meeting_audio(state::AppState& state, int64_t id,
                                        std::optional<bool> reveal);

// Whether the speaker-separation tool and its models are present.
struct ToolkitReport {
    bool ready = false;
    std::string detail;
};
void write_json(json::Writer& w, const ToolkitReport& report);
[[nodiscard]] Result<ToolkitReport> speaker_toolkit(state::AppState& state,
                                                    std::optional<bool> fetch);

// Whether `folder` lies inside `recordings` (both made absolute and normal, no ".." left).
[[nodiscard]] bool inside_recordings(const std::filesystem::path& folder,
                                     const std::filesystem::path& recordings);

// Starts or finishes a dictation; a refusal is also shown in the notch.
[[nodiscard]] Result<std::string> dictation_toggle(state::App& app, state::AppState& state);

}  // namespace kv::commands
