#include "capture/accessibility_on.h"

#include <atomic>

#include "base/log.h"

namespace kv::capture {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::capture";

}  // namespace

Result<bool> turn_on_accessibility(platform::AccessibilitySwitch& accessibility,
                                   base::Guarded<CaptureStatus>& status) {
    if (KV_TRY(accessibility.is_on())) return false;
    KV_TRY(accessibility.turn_on());
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) KV_INFO(kLog, "{}", kTurnedOnAccessibility);
    base::lock(status)->detail = std::string(kRestartProgramsDetail);
    return true;
}

bool accessibility_permission(platform::AccessibilitySwitch& accessibility) {
    auto on = accessibility.is_on();
    return on && *on;
}

}  // namespace kv::capture
