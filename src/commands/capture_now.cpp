#include "commands/capture_now.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "capture/activity_tracking.h"
#include "capture/window_reading.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"
#include "privacy/never_capture.h"
#include "privacy/storage_cleaning.h"
#include "privacy/work_scope.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

bool never_captured(const store::Settings& settings, const capture::Observation& seen) {
    return privacy::is_excluded(settings, seen.app_name, seen.app_id, seen.url);
}

// The snapshot's whole text, before cleaning: the request line, the address, the window text.
std::string compose_snapshot(const capture::Observation& seen, std::string_view label) {
    std::string text = fmt::format("Captured on request from {} · {}", seen.app_name, label);
    if (seen.url) text += "\n" + *seen.url;
    if (seen.text && !base::is_blank(*seen.text))
        text += "\n\n" + std::string(base::trim(*seen.text));
    return text;
}

}  // namespace

TopWindowReader system_top_window_reader() {
    return [](bool read_browser_text) -> std::optional<capture::Observation> {
        platform::DesktopWindows* desktop = platform::this_thread_desktop();
        if (!desktop) return std::nullopt;
        return capture::windows::top_other_window(*desktop, platform::system_accessibility(),
                                                  read_browser_text, true);
    };
}

std::string capture_label(const capture::Observation& observation) {
    return base::is_blank(observation.window_title) ? observation.app_name
                                                    : observation.window_title;
}

Result<std::string> capture_window_now(state::App& app, state::AppState& state,
                                       const TopWindowReader& read_top_window) {
    const store::Settings settings = *base::lock(state.settings);
    std::optional<capture::Observation> seen =
        read_top_window ? read_top_window(settings.readBrowserText) : std::nullopt;
    if (!seen) seen = *base::lock(state.observation);
    if (!seen) return fail(std::string(kNothingInFront));
    // The fallback too: the last reading may be of a window that has since become excluded.
    if (never_captured(settings, *seen)) return fail(std::string(kNeverCaptured));
    // The row's title and address are stored text like the snapshot, cleaned by capture's own
    // key: a code in a mail's title must not reach search, the model or the log.
    capture::ActivityKey key = capture::copy_activity_key(*seen);
    seen->window_title = std::move(key.title);
    seen->url = std::move(key.url);

    const int64_t now = base::now_ms();
    const std::string label = capture_label(*seen);
    const std::string_view scope = privacy::scope_of(settings, seen->app_name, seen->url);
    // The whole text is cleaned: a card number or a secret in the title or the address line is
    // as much a secret as one in the window's text.
    const std::string snapshot =
        privacy::clean_for_storage(compose_snapshot(*seen, label), settings.redactContacts);

    int64_t id = 0;
    {
        auto store = base::lock(state.store);
        id = KV_TRY(store->insert_activity(seen->app_name, seen->app_path, seen->window_title,
                                           seen->url, now, scope));
        (void)store->extend_activity(id, now);
        auto stored = store->add_snapshot(id, snapshot, now);
        // The log names the program, never the window's title: a title is the user's text
        // (a document's name, a mail's subject), which the log keeps out everywhere.
        if (!stored || !*stored)
            KV_WARN(kLog, "capture: nothing worth keeping in {}", seen->app_name);
        // After the snapshot, which sets 'pending'.
        (void)store->mark_activity_urgent(id);
    }
    state.engine_wake->store(true);
    (void)app.host().emit("memories-changed", nullptr);
    KV_INFO(kLog, "capture: asked for {} · {}", id, seen->app_name);
    return label;
}

Result<std::string> capture_now(state::App& app, state::AppState& state) {
    return capture_window_now(app, state, system_top_window_reader());
}

}  // namespace kv::commands
