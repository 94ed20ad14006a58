#include "capture/capture_status.h"

namespace kv::capture {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json CaptureStatus::to_json() const {
    nlohmann::ordered_json out;
    out["trusted"] = trusted;
    out["idle"] = idle;
    out["excluded"] = excluded;
    out["currentApp"] = or_null(current_app);
    out["currentTitle"] = or_null(current_title);
    out["lastCaptureAt"] = or_null(last_capture_at);
    return out;
}

}  // namespace kv::capture
