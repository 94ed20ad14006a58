#include "app/accessibility_startup.h"

#include "app/capture_threads.h"
#include "base/log.h"
#include "capture/accessibility_on.h"
#include "state/app_state.h"
#include "state/shell_services.h"

namespace kv::app {

void turn_on_accessibility_for_capture(state::AppState& state,
                                       platform::AccessibilitySwitch& accessibility,
                                       const std::function<bool()>& org_member) {
    const int64_t consent_at = base::lock(state.settings)->orgConsentAt;
    // The capture loop's own rule: a device of an organisation reads nothing before the
    // user's consent, so the switch waits for it too.
    if (consent_at == 0 && org_member()) return;
    if (auto turned = capture::turn_on_accessibility(accessibility, state.capture_status); !turned)
        KV_WARN("kovalune_desktop_lib::capture",
                "capture: the desktop's accessibility could not be turned on, so programs may "
                "expose no text: {}",
                turned.error());
}

void install_consent_accessibility(platform::AccessibilitySwitch& accessibility) {
    state::change_shell_services([&accessibility](state::ShellServices& services) {
        services.capture_consent_given = [&accessibility](state::AppState& state) {
            turn_on_accessibility_for_capture(state, accessibility, holds_org_seat);
        };
    });
}

}  // namespace kv::app
