#include "app/pill_moving.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "app/pill_preview.h"
#include "base/log.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings_store.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

constexpr double kSnapInset = 12;
// Within this distance of the monitor's vertical centre line a pill counts as centred.
constexpr double kAnchorBand = 40;
constexpr double kSmallestAnchored = 20;
// The largest side of a pill whose monitor cannot be read.
constexpr double kLargestUnplacedPill = 4'096;

std::atomic<bool>& dragging() {
    static std::atomic<bool> flag{false};
    return flag;
}

json::Finite finite(double value) {
    return json::Finite::of(value).value_or(json::Finite{});
}

// The window's place on its monitor, in logical pixels relative to the monitor's origin.
struct PillGeometry {
    MonitorGeometry monitor;
    double x = 0, y = 0, w = 0, h = 0;
};

std::optional<PillGeometry> pill_geometry(shell::Host& host) {
    if (!host.has_window(kNotchWindow)) return std::nullopt;
    auto monitor = monitor_work_area(host, kNotchWindow);
    if (!monitor) return std::nullopt;
    double scale = window_scale(host, kNotchWindow);
    auto position = host.outer_position(kNotchWindow);
    auto size = host.outer_size(kNotchWindow);
    if (!position || !size) return std::nullopt;
    PillGeometry g;
    g.monitor = *monitor;
    g.x = position->x / scale - monitor->origin.x;
    g.y = position->y / scale - monitor->origin.y;
    g.w = size->width / scale;
    g.h = size->height / scale;
    return g;
}

}  // namespace

bool notch_dragging() {
    return dragging().load();
}

std::variant<Spot, FreePoint> nearest_snap_spot(double x, double y, double w, double h,
                                                double monitor_w, double monitor_h,
                                                double distance) {
    // Whole-monitor corners, unlike the placement table, which works on the work area.
    const std::array<std::pair<Spot, FreePoint>, 5> spots{{
        {Spot::TopCenter, {(monitor_w - w) / 2, 0}},
        {Spot::TopLeft, {kSnapInset, kSnapInset}},
        {Spot::TopRight, {monitor_w - w - kSnapInset, kSnapInset}},
        {Spot::BottomLeft, {kSnapInset, monitor_h - h - kSnapInset}},
        {Spot::BottomRight, {monitor_w - w - kSnapInset, monitor_h - h - kSnapInset}},
    }};
    std::optional<Spot> best;
    double best_distance = 0;
    for (const auto& [spot, at] : spots) {
        double d = std::hypot(x - at.x, y - at.y);
        if (!best || d < best_distance) {
            best = spot;
            best_distance = d;
        }
    }
    if (best && best_distance <= distance) return *best;
    return FreePoint{clamp_into(x, 0, monitor_w - w), clamp_into(y, 0, monitor_h - h)};
}

void pill_spot_from_geometry(std::vector<store::PillSpot>& spots, std::string_view display,
                             double x, double y, double w, double h, double monitor_w,
                             double monitor_h) {
    // Along one axis: the far edge when there is more room before the window than after it.
    auto anchor = [](double at, double size, double extent, const char* near, const char* far,
                     std::string& name, json::Finite& value) {
        bool far_side = at > extent - (at + size);
        name = far_side ? far : near;
        value = finite(far_side ? at + size : at);
    };
    store::PillSpot spot;
    spot.display = std::string(display);
    anchor(x, w, monitor_w, "left", "right", spot.anchorX, spot.x);
    anchor(y, h, monitor_h, "top", "bottom", spot.anchorY, spot.y);
    for (auto& saved : spots) {
        if (saved.display == display) {
            saved = std::move(spot);
            return;
        }
    }
    spots.push_back(std::move(spot));
}

void drop_spot_for_display(std::vector<store::PillSpot>& spots, std::string_view display) {
    std::erase_if(spots, [&](const store::PillSpot& s) { return s.display == display; });
}

void drag_notch(state::App& app, double dx, double dy) {
    dragging() = true;
    shell::Host& host = app.host();
    if (!host.has_window(kNotchWindow)) return;
    double scale = window_scale(host, kNotchWindow);
    auto position = host.outer_position(kNotchWindow);
    if (!position) return;
    double x = position->x / scale + dx, y = position->y / scale + dy;
    // A step of any size the caller sends keeps part of the pill on the monitor it is on, so
    // that it can still be grabbed, and crosses to the next monitor one step at a time.
    if (auto at = pill_geometry(host)) {
        const MonitorGeometry& m = at->monitor;
        x = std::clamp(x, m.origin.x - at->w, m.origin.x + m.size.width);
        y = std::clamp(y, m.origin.y - at->h, m.origin.y + m.size.height);
    }
    (void)host.set_window_position(kNotchWindow, {x, y});
}

std::string snap_notch(state::App& app) {
    dragging() = false;
    shell::Host& host = app.host();
    auto at = pill_geometry(host);
    if (!at) {
        show_notch(app, std::nullopt);
        return std::string(spot_name(Spot::TopCenter));
    }
    auto snapped = nearest_snap_spot(at->x, at->y, at->w, at->h, at->monitor.size.width,
                                     at->monitor.size.height, kSnapDistance);
    bool previewing = lock_blocking(pill_preview())->active;
    auto state = app.state();

    if (auto* point = std::get_if<FreePoint>(&snapped)) {
        if (previewing) {
            auto preview = lock_blocking(pill_preview());
            preview->drag = std::pair{point->x, point->y};
            preview->placement.clear();
        } else if (state) {
            (void)store::change_settings(state->settings, state->store, [&](store::Settings& s) {
                pill_spot_from_geometry(s.pillFree, at->monitor.display_key, point->x, point->y,
                                        at->w, at->h, at->monitor.size.width,
                                        at->monitor.size.height);
                s.notchEnabled = true;
                return ok();
            });
        }
        if (host.has_window(kNotchWindow))
            (void)host.emit("pill-placed", shell::Payload{{"mode", "free"}});
        KV_INFO(kRootTarget, "pill: free at {:.0f},{:.0f} on {}", point->x, point->y,
                at->monitor.display_key);
        return "free";
    }

    Spot spot = std::get<Spot>(snapped);
    std::string name(spot_name(spot));
    if (previewing) {
        auto preview = lock_blocking(pill_preview());
        preview->drag.reset();
        preview->placement = name;
    } else if (state) {
        (void)store::change_settings(state->settings, state->store, [&](store::Settings& s) {
            drop_spot_for_display(s.pillFree, at->monitor.display_key);
            s.notchPosition = name;
            s.notchPositionChosen = true;
            s.notchEnabled = true;
            return ok();
        });
    }
    show_notch(app, std::nullopt);
    set_notch_visible(app, true);
    (void)host.emit("notch-position", shell::Payload(name));
    KV_INFO(kRootTarget, "pill: snapped to {}", name);
    return name;
}

std::string reset_notch(state::App& app) {
    dragging() = false;
    shell::Host& host = app.host();
    bool was_previewing = false;
    {
        // A reset during a preview ends it: the pill goes back to its real data and its saved
        // spot, and the Settings stay as they are.
        auto preview = lock_blocking(pill_preview());
        if (preview->active) {
            apply_preview_state(*preview, "live", std::nullopt);
            was_previewing = true;
        }
    }
    if (was_previewing) {
        show_notch(app, std::nullopt);
        return std::string(spot_name(current_notch_position(app)));
    }
    auto state = app.state();
    if (state && host.has_window(kNotchWindow)) {
        if (auto monitor = monitor_work_area(host, kNotchWindow)) {
            (void)store::change_settings(state->settings, state->store, [&](store::Settings& s) {
                drop_spot_for_display(s.pillFree, monitor->display_key);
                if (s.notchPosition != "menubar") s.notchPosition = spot_name(Spot::TopCenter);
                return ok();
            });
        }
    }
    show_notch(app, std::nullopt);
    set_notch_visible(app, true);
    std::string name(spot_name(current_notch_position(app)));
    (void)host.emit("notch-position", shell::Payload(name));
    KV_INFO(kRootTarget, "pill: reset to {}", name);
    return name;
}

bool anchor_pill(state::App& app, double width, double height) {
    shell::Host& host = app.host();
    if (!host.has_window(kNotchWindow) || dragging()) return false;
    auto visible = host.is_visible(kNotchWindow);
    if (!visible || !*visible) return false;
    auto at = pill_geometry(host);
    if (!at) return false;
    if (at->w < kSmallestAnchored || at->h < kSmallestAnchored) return false;

    const double monitor_w = at->monitor.size.width, monitor_h = at->monitor.size.height;
    double centre = at->x + at->w / 2;
    double half = monitor_w / 2;
    std::string_view anchor_x = std::abs(centre - half) < kAnchorBand ? "center"
                                : centre > half                       ? "right"
                                                                      : "left";
    std::string_view anchor_y = at->y + at->h / 2 > monitor_h / 2 ? "bottom" : "top";

    double x = anchor_x == "right"    ? at->x + at->w - width
               : anchor_x == "center" ? at->x + (at->w - width) / 2
                                      : at->x;
    double y = anchor_y == "bottom" ? at->y + at->h - height : at->y;
    size_notch(host, {width, height});
    // The pill stays on the monitor; its window's margin may reach past the edges, as the
    // spots put it (a pill at top-center keeps its window 32 pixels above the screen).
    auto pill = pill_of_window({x, y});
    const auto pill_size = pill_in_window({width, height});
    pill.x = clamp_into(pill.x, 0, monitor_w - pill_size.width);
    pill.y = clamp_into(pill.y, 0, monitor_h - pill_size.height);
    const auto place = window_for_pill(pill);
    (void)host.set_window_position(
        kNotchWindow, {at->monitor.origin.x + place.x, at->monitor.origin.y + place.y});
    (void)host.emit("pill-anchor", shell::Payload{{"x", anchor_x}, {"y", anchor_y}});
    return true;
}

void notch_resize(state::App& app, double width, double height) {
    auto state = app.state();
    if (state && !lock(state->settings)->notchEnabled) return;
    if (!app.host().has_window(kNotchWindow)) return;
    // The pill is never larger than its monitor, whatever size the caller asks for.
    if (auto monitor = monitor_work_area(app.host(), kNotchWindow)) {
        width = std::clamp(width, 0.0, std::max(0.0, monitor->size.width));
        height = std::clamp(height, 0.0, std::max(0.0, monitor->size.height));
    } else {
        width = std::clamp(width, 0.0, kLargestUnplacedPill);
        height = std::clamp(height, 0.0, kLargestUnplacedPill);
    }
    if (!anchor_pill(app, width, height)) show_notch(app, shell::LogicalSize{width, height});
}

}  // namespace kv::app
