#include "state/pause.h"

#include <fmt/format.h>

#include "base/lock.h"
#include "state/app_state.h"
#include "store/settings_salvage.h"

namespace kv::state {

void set_paused(AppState& state, bool paused) {
    state.paused = paused;
    std::optional<shell::MenuItem> item = *base::lock(state.pause_item);
    if (item) (void)item->set_text(paused ? "Resume capture" : "Pause capture");
}

std::string pause_for_lost_privacy_lists(AppState& state, std::string_view why) {
    const std::string line = fmt::format(
        "Capture is paused: the never-capture lists of your Settings could not be read ({}). "
        "Check them in Settings and save to resume capture.",
        why);
    set_paused(state, true);
    base::lock(state.capture_status)->detail = line;
    return line;
}

namespace {

std::string fallbacks_line(std::string_view fields) {
    return fmt::format(
        "Some of your Settings could not be read and have their defaults ({}). Capture goes on; "
        "check them in Settings and save.",
        fields);
}

}  // namespace

std::string tell_settings_fallbacks(AppState& state, std::string_view fields) {
    const std::string line = fallbacks_line(fields);
    base::lock(state.capture_status)->detail = line;
    return line;
}

Status resume_after_settings_saved(AppState& state, bool lists_saved) {
    if (std::optional<std::string> fields = store::settings_fallbacks()) {
        store::note_settings_fallbacks(std::nullopt);
        auto status = base::lock(state.capture_status);
        if (status->detail == fallbacks_line(*fields)) status->detail.reset();
    }
    if (!lists_saved || !store::lost_privacy_lists()) return ok();
    KV_TRY(base::lock(state.store)->release_privacy_lists());
    store::note_lost_privacy_lists(std::nullopt);
    set_paused(state, false);
    base::lock(state.capture_status)->detail.reset();
    return ok();
}

}  // namespace kv::state
