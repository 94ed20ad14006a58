#include "app/pill_preview.h"

namespace kv::app {

base::Guarded<PillPreview>& pill_preview() {
    static base::Guarded<PillPreview> preview;
    return preview;
}

void apply_preview_state(PillPreview& preview, std::string_view state,
                         std::optional<std::string_view> placement) {
    preview.active = true;
    if (state.empty() || state == "off") {
        preview.state = "off";
        preview.placement.clear();
        preview.drag.reset();
    } else if (state == "live") {
        // "live" ends the preview: the pill shows its real data again.
        preview.active = false;
        preview.state.clear();
        preview.placement.clear();
        preview.drag.reset();
    } else if (state == "snoozed") {
        preview.state = "snoozed";  // a given placement is not applied
    } else {
        preview.state = state;
        if (placement) {
            preview.placement = *placement;
            preview.drag.reset();
        }
    }
}

void apply_preview_drag(PillPreview& preview, std::optional<std::pair<double, double>> drag) {
    preview.active = true;
    preview.drag = drag;
    if (drag) {
        preview.placement.clear();
        if (preview.state.empty() || preview.state == "snoozed" || preview.state == "off")
            preview.state = "idle";
    }
}

void set_pill_preview_state(std::string_view state, std::optional<std::string_view> placement) {
    auto preview = lock_blocking(pill_preview());
    apply_preview_state(*preview, state, placement);
}

void set_pill_preview_drag(std::optional<std::pair<double, double>> drag) {
    auto preview = lock_blocking(pill_preview());
    apply_preview_drag(*preview, drag);
}

}  // namespace kv::app
