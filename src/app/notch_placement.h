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

// The notch window holds the pill with a transparent margin of 32 logical pixels on every side
// (the front end draws the pill inside it). Placement is about the pill: a spot puts the pill
// 12 pixels inside the work area's edges, or flush with its top at top-center, so that the
// window's margin reaches past those edges; a resize keeps the pill, not the margin, on the
// monitor; and the window takes the pointer over its pill only.
inline constexpr double kPillMargin = 32;
// The radius of the pill's two lower corners (the front page draws them so): without a
// compositing manager the window is cut to the pill with these corners.
inline constexpr double kPillCornerRadius = 10;

// The pill's rectangle in a notch window of this size, from the window's top-left corner, with
// its rounded lower corners; empty in a window too small to hold the margin.
[[nodiscard]] shell::LogicalRect pill_in_window(shell::LogicalSize window);
// The notch window's top-left corner for a pill whose top-left corner is at `pill`, and back.
// Every move of the notch goes through these.
[[nodiscard]] shell::LogicalPosition window_for_pill(shell::LogicalPosition pill);
[[nodiscard]] shell::LogicalPosition pill_of_window(shell::LogicalPosition window);
// Gives the notch window this size, and lets it take the pointer over its pill only.
void size_notch(shell::Host& host, shell::LogicalSize size);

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

// The notch window's top-left corner at a spot of the work area (not clamped). Not for
// "menubar".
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
