#include "commands/meeting_commands.h"

#include <algorithm>

#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/helper_events.h"
#include "meetings/wav.h"
#include "state/app_state.h"
#include "state/shell_services.h"

namespace kv::commands {

Result<int64_t> start_meeting(state::App& app, state::AppState& state, std::optional<std::string> title,
                              std::optional<bool> voice_note) {
    return engine::start_recording(app, state, title.value_or(""), voice_note.value_or(false));
}

void stop_meeting(state::App& app, state::AppState& state) { engine::stop_meeting(app, state); }

shell::Payload recording_status(state::AppState& state) {
    const meetings::RecordingStatus status = *base::lock(*state.recording);
    const engine::Readiness readiness = engine::recording_readiness(state);
    const bool dictating = state::dictation_is_active();
    const meetings::RecorderCounters& counters = meetings::recorder_counters();
    shell::Payload out = status.to_json();
    if (dictating) out["recording"] = false;
    out["micSeconds"] = counters.mic_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    out["systemSeconds"] = counters.system_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    out["ready"] = readiness.ready;
    out["detailReady"] = readiness.detail;
    out["dictating"] = dictating;
    return out;
}

Result<std::vector<store::Meeting>> list_meetings(state::AppState& state, std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultMeetingLimit), kLargestMeetingLimit);
    return base::lock(state.store)->list_meetings(wanted);
}

}  // namespace kv::commands
