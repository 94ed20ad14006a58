#include "state/pause.h"

#include <fmt/format.h>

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

void resume_after_settings_saved(AppState& state) {
    if (!store::lost_privacy_lists()) return;
    store::note_lost_privacy_lists(std::nullopt);
    set_paused(state, false);
    base::lock(state.capture_status)->detail.reset();
}

}  // namespace kv::state
