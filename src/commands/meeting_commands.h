// Bodies of the recording commands: starting a meeting or a voice note, stopping whatever
// records, the live recording status that the main window asks for every few seconds, and the
// list of meetings. Recording itself is the engine's (engine/recording.h).
//
// Command tasks, any thread. `recording_status` copies the status under its lock and asks the
// readiness and the dictation flag after letting it go; `list_meetings` holds the Store lock
// for its one query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "meetings/recording_status.h"
#include "store/meetings.h"

namespace kv::state {
class App;
struct AppState;
}  // namespace kv::state

namespace kv::commands {

inline constexpr uint32_t kDefaultMeetingLimit = 100;
inline constexpr uint32_t kLargestMeetingLimit = 1'000;

// The new meeting's id; an absent title is an empty one (the engine picks the title), an
// absent `voiceNote` false.
[[nodiscard]] Result<int64_t> start_meeting(state::App& app, state::AppState& state,
                                            std::optional<std::string> title, std::optional<bool> voice_note);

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

}  // namespace kv::commands
