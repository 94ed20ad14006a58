// Where the notch window (label "notch", the pill's window) sits and whether it shows: the
// named spots and the free position of each display, the geometry of the monitor under the
// window, the placement with the events that tell the front end where the pill went, and the
// hide rules that keep an idle pill out of sight.
//
// There is no hardware notch or menu-bar housing here: every placement says so with empty
// "notch-housing" and "pill-bar" values, and the spot "menubar" hides the notch.
//
// Coordinates are logical pixels (physical / scale factor); a window's position is its outer
// top-left corner. Any thread: the host hands the window operations to its own thread. The
// PillPreview, Settings and RecordingStatus locks are each held for one short read or update
// and never across a window operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host/host.h"
#include "state/fwd.h"
#include "store/pill_spot.h"

namespace kv::app {

// The label of the notch window.
inline constexpr std::string_view kNotchWindow = "notch";

enum class Spot : uint8_t {
    TopCenter = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
    BottomCenter = 5,
    Left = 6,
    Right = 7,
    Menubar = 8,
};

// Exact names; any other text (the empty one too) reads as top-center.
[[nodiscard]] Spot spot_from_name(std::string_view name);
[[nodiscard]] std::string_view spot_name(Spot spot);

// The monitor under a window, in logical pixels.
struct MonitorGeometry {
    std::string display_key;  // "display-{name}", or "display-{x}-{y}" for a nameless monitor
    shell::LogicalPosition origin;
    shell::LogicalSize size;
    shell::LogicalPosition work_origin;  // the monitor less its panels
    shell::LogicalSize work_size;
};

[[nodiscard]] std::string display_key(const shell::Monitor& monitor);
// The system's physical values divided by the scale factor, taken as at least 1.
[[nodiscard]] MonitorGeometry logical_geometry(const shell::Monitor& monitor);
// The monitor that holds the window, else the primary one; none when no monitor is known.
[[nodiscard]] std::optional<MonitorGeometry> monitor_work_area(shell::Host& host,
                                                               std::string_view label);

// `value` kept in [low, max(high, low)]: a window larger than the room left sits at `low`.
[[nodiscard]] double clamp_into(double value, double low, double high);
// The window's scale factor, 1 when it cannot be read.
[[nodiscard]] double window_scale(shell::Host& host, std::string_view label);

// The window's top-left corner at a spot of the work area (not clamped). Not for "menubar".
[[nodiscard]] shell::LogicalPosition spot_position(Spot spot, const MonitorGeometry& monitor,
                                                   shell::LogicalSize window);
// The window's top-left corner for a free point with its anchors, kept on the monitor.
[[nodiscard]] shell::LogicalPosition free_position(const store::PillSpot& point,
                                                   const MonitorGeometry& monitor,
                                                   shell::LogicalSize window);

// Sets the window always-on-top; with a spot also places it (see the events in the .cpp)
// at the preview's drag point, the display's saved free point, or the spot.
void place_pill(state::App& app, std::string_view label, std::optional<Spot> spot,
                std::optional<shell::LogicalSize> size);
// Re-applies capture protection and the placement of the notch, or hides it; it never shows
// a hidden notch.
void show_notch(state::App& app, std::optional<shell::LogicalSize> size);
// Hides the notch, or places and shows it when the hide rules let it.
void set_notch_visible(state::App& app, bool visible);
// The hide rules: true to hide.
[[nodiscard]] bool notch_should_hide(state::App& app);
// The preview's placement when it has one, else the Settings' notchPosition.
[[nodiscard]] Spot current_notch_position(state::App& app);

}  // namespace kv::app
