#include "state/shell_services.h"

#include "base/lock.h"

namespace kv::state {
namespace {

base::Guarded<ShellServices>& slots() {
    static base::Guarded<ShellServices> services;
    return services;
}

}  // namespace

ShellServices shell_services() {
    return *lock_blocking(slots());
}

void set_shell_services(ShellServices services) {
    *lock_blocking(slots()) = std::move(services);
}

void change_shell_services(const std::function<void(ShellServices&)>& change) {
    change(*lock_blocking(slots()));
}

// With no audio subsystem there is no recorder helper to find: the recorder's own sentence.
Result<std::string> toggle_dictation(App& app, AppState& state) {
    auto f = shell_services().dictation_toggle;
    return f ? f(app, state) : fail("recorder missing");
}

bool dictation_is_active() {
    auto f = shell_services().dictation_active;
    return f && f();
}

Result<int64_t> start_recording(App& app, AppState& state) {
    auto f = shell_services().start_recording;
    return f ? f(app, state) : fail("recorder missing");
}

void stop_meeting(App& app, AppState& state) {
    if (auto f = shell_services().stop_meeting) f(app, state);
}

void stop_recorder() {
    if (auto f = shell_services().stop_recorder) f();
}

void stop_model_servers() {
    if (auto f = shell_services().stop_servers) f();
}

Result<std::string> capture_now(App& app, AppState& state) {
    auto f = shell_services().capture_now;
    return f ? f(app, state) : fail("Capture is not running yet.");
}

void capture_consent_given(AppState& state) {
    if (auto f = shell_services().capture_consent_given) f(state);
}

}  // namespace kv::state
