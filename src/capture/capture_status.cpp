#include "capture/capture_status.h"

#include "json/or_null.h"

namespace kv::capture {

using json::or_null;

nlohmann::ordered_json CaptureStatus::to_json() const {
    nlohmann::ordered_json out;
    out["trusted"] = trusted;
    out["idle"] = idle;
    out["excluded"] = excluded;
    out["currentApp"] = or_null(current_app);
    out["currentTitle"] = or_null(current_title);
    out["lastCaptureAt"] = or_null(last_capture_at);
    if (detail) out["detail"] = *detail;
    return out;
}

}  // namespace kv::capture
