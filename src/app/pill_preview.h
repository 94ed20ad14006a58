// The pill preview: a process-wide record that lets the notch pill show a chosen scene and
// place (filled with sample data by the front end) instead of its real data and saved spot,
// plus the greeting's end time and the user's wish to see the pill, which keep an otherwise
// idle pill shown.
//
// Any thread. The record is taken directly (an ordinary blocking lock) for one short read or
// update, and never across a window operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/lock.h"

namespace kv::app {

struct PillPreview {
    bool active = false;
    std::string state;      // "idle", "snoozed", "off" or a scene of the front end
    std::string placement;  // a spot name; empty for none
    std::optional<std::pair<double, double>> drag;  // a free position, logical pixels
    int64_t greeting_end = 0;                       // ms since 1970
    bool pill_wanted = false;
};

// The one record of the process.
[[nodiscard]] base::Guarded<PillPreview>& pill_preview();

void set_pill_preview_state(std::string_view state, std::optional<std::string_view> placement);
void set_pill_preview_drag(std::optional<std::pair<double, double>> drag);

// The same rules on a given record (the two functions above apply them to the process's one).
void apply_preview_state(PillPreview& preview, std::string_view state,
                         std::optional<std::string_view> placement);
void apply_preview_drag(PillPreview& preview, std::optional<std::pair<double, double>> drag);

}  // namespace kv::app
