#include "meetings/recording_status.h"

#include "json/or_null.h"

namespace kv::meetings {

nlohmann::ordered_json RecordingStatus::to_json() const {
    nlohmann::ordered_json out;
    out["recording"] = recording;
    out["lastSoundAt"] = json::or_null(last_sound_at);
    out["meetingId"] = json::or_null(meeting_id);
    out["startedAt"] = json::or_null(started_at);
    out["micOk"] = mic_ok;
    out["systemOk"] = system_ok;
    out["detail"] = detail;
    out["liveText"] = live_text;
    return out;
}

}  // namespace kv::meetings
