// Moving the pill: dragging the notch window with the pointer, letting go to snap it to a spot
// or leave it free, resetting it to its home spot, and keeping its nearer edges in place while
// the front end resizes it. The outcome is stored as a spot in notchPosition, or as the
// display's free point in pillFree; while a pill preview runs, the preview's drag point and
// placement change instead and the Settings stay as they are.
//
// The window operations run on the main thread (synchronous commands); the dragging flag is
// one process-wide atomic. The PillPreview and Settings locks are each taken for one short
// update, and the Settings lock is released before the Store lock is taken to save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/notch_placement.h"
#include "shell/host/host.h"
#include "state/fwd.h"
#include "store/pill_spot.h"
#include "store/settings.h"

namespace kv::app {

inline constexpr double kSnapDistance = 24;

// The window's top-left corner relative to the monitor's origin.
using FreePoint = shell::LogicalPosition;

// The nearest of the five snap spots within `distance`, else the point kept on the monitor.
// Ties go to the earlier of top-center, top-left, top-right, bottom-left, bottom-right.
[[nodiscard]] std::variant<Spot, FreePoint> nearest_snap_spot(double x, double y, double w,
                                                              double h, double monitor_w,
                                                              double monitor_h, double distance);

// Stores the display's free point: anchored to the nearer right or bottom edge when there is
// more room on the other side. Replaces the display's first spot, or appends one.
void pill_spot_from_geometry(std::vector<store::PillSpot>& spots, std::string_view display,
                             double x, double y, double w, double h, double monitor_w,
                             double monitor_h);
void drop_spot_for_display(std::vector<store::PillSpot>& spots, std::string_view display);

// Moves the window by the step; it stays at least partly on its monitor.
void drag_notch(state::App& app, double dx, double dy);
// "free", or the name of the spot snapped to.
[[nodiscard]] std::string snap_notch(state::App& app);
// The name of the spot the pill is at afterwards. During a preview it only ends the preview
// and places the pill at its saved spot, leaving the Settings alone.
[[nodiscard]] std::string reset_notch(state::App& app);
// True when it resized and moved the window itself.
[[nodiscard]] bool anchor_pill(state::App& app, double width, double height);
// The front end's resize of the pill: anchored when it can be, else re-placed at its spot.
// Does nothing while the pill is turned off. Each side is kept within 0 and the monitor's.
void notch_resize(state::App& app, double width, double height);

// Whether a drag is under way (between notch_drag and the next snap or reset).
[[nodiscard]] bool notch_dragging();

}  // namespace kv::app
