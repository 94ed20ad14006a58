// One saved free position of the pill on one display, kept in the Settings' `pillFree` list
// (at most one a display key). The placement of the notch reads it; dragging the pill writes
// it. A plain value, copied with the Settings and guarded by the Settings lock.
//
// JSON: an object {display, x, y, anchorX, anchorY}, or an array of those five by position.
// Every key may be missing (the default spot fills it), unknown keys are passed over, and a
// key given twice in JSON text is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/finite.h"
#include "json/record.h"

namespace kv::store {

struct PillSpot {
    std::string display;           // display key of the monitor ("display-HDMI-1")
    json::Finite x;                // logical pixels from the monitor's left edge
    json::Finite y;                // logical pixels from the monitor's top edge
    std::string anchorX = "left";  // "right": x is the window's right edge; else its left
    std::string anchorY = "top";   // "bottom": y is the window's bottom edge; else its top

    // Display empty, x and y 0, anchored left and top.
    [[nodiscard]] static PillSpot defaults() { return {}; }

    [[nodiscard]] static Result<PillSpot> from_json_text(std::string_view text);
    [[nodiscard]] static Result<PillSpot> from_json_value(const json::Value& value);

    [[nodiscard]] static const json::Record<PillSpot>& json_record();

    friend bool operator==(const PillSpot&, const PillSpot&) = default;
};

}  // namespace kv::store
