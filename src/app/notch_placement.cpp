#include "app/notch_placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/main_window.h"
#include "app/overlay.h"
#include "app/pill_preview.h"
#include "base/clock.h"
#include "base/log.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings_store.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

// The pill is placed 12 pixels inside an edge of the work area and its window's margin 32
// pixels further out, so the window reaches 20 pixels past that edge; at top-center the pill
// touches the work area's top and the window reaches 32 pixels above it.
constexpr double kInset = 12;
constexpr shell::LogicalSize kFallbackSize{212, 96};

constexpr std::array<std::string_view, 9> kSpotNames = {
    "top-center",    "top-left", "top-right", "bottom-left", "bottom-right",
    "bottom-center", "left",     "right",     "menubar"};

shell::Payload number(double value) {
    return shell::Payload(value);
}

void emit_placement(shell::Host& host, std::string_view mode) {
    (void)host.emit("pill-placed", shell::Payload{{"mode", mode}});
    (void)host.emit("notch-housing",
                    shell::Payload{{"points", number(0.0)}, {"width", number(0.0)}});
    (void)host.emit(
        "pill-bar",
        shell::Payload{{"inBar", false}, {"height", number(0.0)}, {"room", number(10000.0)}});
}

std::string position_text(const Result<shell::PhysicalPosition>& position) {
    if (!position) return "None";
    return fmt::format("{},{}", position->x, position->y);
}

}  // namespace

double clamp_into(double value, double low, double high) {
    return std::clamp(value, low, std::max(high, low));
}

double window_scale(shell::Host& host, std::string_view label) {
    double scale = host.scale_factor(label).value_or(1.0);
    return scale > 0 ? scale : 1.0;
}

Spot spot_from_name(std::string_view name) {
    for (size_t i = 0; i < kSpotNames.size(); ++i)
        if (kSpotNames[i] == name) return static_cast<Spot>(i);
    return Spot::TopCenter;
}

std::string_view spot_name(Spot spot) {
    return kSpotNames[static_cast<size_t>(spot)];
}

std::string display_key(const shell::Monitor& monitor) {
    if (!monitor.name.empty()) return fmt::format("display-{}", monitor.name);
    return fmt::format("display-{}-{}", monitor.position.x, monitor.position.y);
}

MonitorGeometry logical_geometry(const shell::Monitor& monitor) {
    double scale = std::max(1.0, monitor.scale_factor);
    MonitorGeometry g;
    g.display_key = display_key(monitor);
    g.origin = {monitor.position.x / scale, monitor.position.y / scale};
    g.size = {monitor.size.width / scale, monitor.size.height / scale};
    g.work_origin = {monitor.work_position.x / scale, monitor.work_position.y / scale};
    g.work_size = {monitor.work_size.width / scale, monitor.work_size.height / scale};
    return g;
}

std::optional<MonitorGeometry> monitor_work_area(shell::Host& host, std::string_view label) {
    auto monitor = host.current_monitor(label);
    if (!monitor) monitor = host.primary_monitor();
    if (!monitor) return std::nullopt;
    return logical_geometry(*monitor);
}

shell::LogicalRect pill_in_window(shell::LogicalSize window) {
    return {kPillMargin, kPillMargin, std::max(0.0, window.width - 2 * kPillMargin),
            std::max(0.0, window.height - 2 * kPillMargin), kPillCornerRadius};
}

shell::LogicalPosition window_for_pill(shell::LogicalPosition pill) {
    return {pill.x - kPillMargin, pill.y - kPillMargin};
}

shell::LogicalPosition pill_of_window(shell::LogicalPosition window) {
    return {window.x + kPillMargin, window.y + kPillMargin};
}

void size_notch(shell::Host& host, shell::LogicalSize size) {
    (void)host.set_window_size(kNotchWindow, size);
    (void)host.set_input_region(kNotchWindow, pill_in_window(size));
}

shell::LogicalPosition spot_position(Spot spot, const MonitorGeometry& m, shell::LogicalSize w) {
    const double x = m.work_origin.x, y = m.work_origin.y;
    const double width = m.work_size.width, height = m.work_size.height;
    // The pill's size, not held at 0 for a window smaller than its margins, so that the
    // window's place comes out the same for every size.
    const double pill_w = w.width - 2 * kPillMargin, pill_h = w.height - 2 * kPillMargin;
    const double left = x + kInset;
    const double right = x + width - kInset - pill_w;
    const double top = y + kInset;
    const double bottom = y + height - kInset - pill_h;
    const double centre_x = x + (width - pill_w) / 2;
    const double centre_y = y + (height - pill_h) / 2;
    shell::LogicalPosition pill{centre_x, y};
    switch (spot) {
        case Spot::TopLeft:
            pill = {left, top};
            break;
        case Spot::TopRight:
            pill = {right, top};
            break;
        case Spot::BottomLeft:
            pill = {left, bottom};
            break;
        case Spot::BottomRight:
            pill = {right, bottom};
            break;
        case Spot::BottomCenter:
            pill = {centre_x, bottom};
            break;
        case Spot::Left:
            pill = {left, centre_y};
            break;
        case Spot::Right:
            pill = {right, centre_y};
            break;
        case Spot::TopCenter:
        case Spot::Menubar:
            break;
    }
    return window_for_pill(pill);
}

shell::LogicalPosition free_position(const store::PillSpot& point, const MonitorGeometry& m,
                                     shell::LogicalSize w) {
    double x = point.x - (point.anchorX == "right" ? w.width : 0.0);
    double y = point.y - (point.anchorY == "bottom" ? w.height : 0.0);
    x = clamp_into(x, 0, m.size.width - w.width);
    y = clamp_into(y, 0, m.size.height - w.height);
    return {m.origin.x + x, m.origin.y + y};
}

void place_pill(state::App& app, std::string_view label, std::optional<Spot> spot,
                std::optional<shell::LogicalSize> size) {
    shell::Host& host = app.host();
    (void)host.set_always_on_top(label, true);
    if (!spot) return;
    auto monitor = monitor_work_area(host, label);
    if (!monitor) return;
    double scale = window_scale(host, label);

    shell::LogicalSize window = kFallbackSize;
    if (size) {
        (void)host.set_window_size(label, *size);
        window = *size;
    } else if (auto outer = host.outer_size(label)) {
        window = {outer->width / scale, outer->height / scale};
    }
    // Also at a placement without a resize: the first one, at start-up, gives the window its
    // pointer region before the front end has sized it.
    if (label == kNotchWindow) (void)host.set_input_region(label, pill_in_window(window));

    // The preview's drag point, else (when the preview names no spot) the display's saved
    // free point, stands in for the spot.
    std::optional<store::PillSpot> free_point;
    bool preview_names_spot = false;
    {
        auto preview = lock_blocking(pill_preview());
        if (preview->drag) {
            store::PillSpot point;
            point.x = json::Finite::of(preview->drag->first).value_or(json::Finite{});
            point.y = json::Finite::of(preview->drag->second).value_or(json::Finite{});
            free_point = point;
        }
        preview_names_spot = !preview->placement.empty();
    }
    if (!free_point && !preview_names_spot) {
        if (auto state = app.state()) {
            auto settings = lock(state->settings);
            for (const auto& saved : settings->pillFree) {
                if (saved.display == monitor->display_key) {
                    free_point = saved;
                    break;
                }
            }
        }
    }

    shell::LogicalPosition position;
    std::string mode;
    if (free_point) {
        position = free_position(*free_point, *monitor, window);
        mode = "free";
    } else {
        position = spot_position(*spot, *monitor, window);
        mode = spot_name(*spot);
    }
    (void)host.set_window_position(label, position);
    emit_placement(host, mode);
}

Spot current_notch_position(state::App& app) {
    std::string placement = lock_blocking(pill_preview())->placement;
    if (!placement.empty()) return spot_from_name(placement);
    auto state = app.state();
    if (!state) return Spot::TopCenter;
    return spot_from_name(lock(state->settings)->notchPosition);
}

void show_notch(state::App& app, std::optional<shell::LogicalSize> size) {
    shell::Host& host = app.host();
    if (!host.has_window(kNotchWindow)) return;
    if (notch_should_hide(app)) {
        (void)host.hide_window(kNotchWindow);
        return;
    }
    (void)host.set_content_protection(kNotchWindow, capture_protection_wanted(app));
    Spot spot = current_notch_position(app);
    if (spot == Spot::Menubar) {
        (void)host.hide_window(kNotchWindow);
        return;
    }
    place_pill(app, kNotchWindow, spot, size);
    KV_INFO(kRootTarget, "notch: {}", window_geometry_text(host, kNotchWindow));
}

void set_notch_visible(state::App& app, bool visible) {
    shell::Host& host = app.host();
    if (!host.has_window(kNotchWindow)) return;
    if (!visible || notch_should_hide(app)) {
        (void)host.hide_window(kNotchWindow);
        return;
    }
    show_notch(app, std::nullopt);
    if (auto shown = host.show_window(kNotchWindow); !shown) {
        KV_WARN(kRootTarget, "notch: could not show: {}", shown.error());
    } else {
        KV_INFO(kRootTarget, "notch: shown at {}",
                position_text(host.outer_position(kNotchWindow)));
    }
}

bool notch_should_hide(state::App& app) {
    auto state = app.state();
    if (!state) return false;
    bool enabled = false;
    std::string position;
    int64_t hidden_until = 0;
    int64_t hidden_meeting = 0;
    {
        auto settings = lock(state->settings);
        enabled = settings->notchEnabled;
        position = settings->notchPosition;
        hidden_until = settings->notchHiddenUntil;
        hidden_meeting = settings->notchHiddenMeeting;
    }
    std::string preview_state;
    bool wanted = false;
    int64_t greeting_end = 0;
    {
        auto preview = lock_blocking(pill_preview());
        preview_state = preview->state;
        wanted = preview->pill_wanted;
        greeting_end = preview->greeting_end;
    }
    if (preview_state == "snoozed" || preview_state == "off") return true;
    if (!preview_state.empty()) return false;
    if (!enabled) return true;
    if (position == "menubar") return true;
    if (hidden_until > base::now_ms()) return true;

    bool recording = lock(*state->recording)->recording;
    if (hidden_meeting != 0) {
        bool same_meeting = false;
        {
            auto rec = lock(*state->recording);
            same_meeting = rec->recording && rec->meeting_id == hidden_meeting;
        }
        if (same_meeting) return true;
        // The meeting the pill was hidden for is over: forget it (unless it changed meanwhile).
        (void)store::change_settings(state->settings, state->store, [&](store::Settings& s) {
            if (s.notchHiddenMeeting == hidden_meeting) s.notchHiddenMeeting = 0;
            return ok();
        });
    }
    if (lock(state->settings)->pillShowWhenIdle) return false;
    if (recording || wanted) return false;
    return base::now_ms() >= greeting_end;
}

}  // namespace kv::app
