#include "state/pause.h"

#include "state/app_state.h"

namespace kv::state {

void set_paused(AppState& state, bool paused) {
    state.paused = paused;
    std::optional<shell::MenuItem> item = *base::lock(state.pause_item);
    if (item) (void)item->set_text(paused ? "Resume capture" : "Pause capture");
}

}  // namespace kv::state
