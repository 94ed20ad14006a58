// The window behaviours that the jobs, the hotkeys and the commands ask of the application:
// the overlay, the main window, the notch pill and its tray item. The application layer
// implements them (app/app_windows.h) and start-up installs its implementation on the
// application handle; until then every request does nothing.
//
// Any thread: each behaviour hands its window operations to the host, which runs them on the
// thread that owns the display. The behaviours take the Settings lock only for short reads or
// saves of their own, never while a caller holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::state {

struct AppState;

enum class OverlayRequest { Hide = 0, Show = 1, Toggle = 2 };

class Windows {
  public:
    virtual ~Windows() = default;

    // The recall overlay shown, hidden or toggled (shown after reading the window in front).
    virtual void set_overlay_visible(OverlayRequest request) = 0;
    // The main window brought back (shown, restored, focused).
    virtual void show_main_window() = 0;
    // The notch shown (unless its hide rules say no) or hidden.
    virtual void set_notch_visible(bool visible) = 0;
    // The notch placed at its current spot with its capture protection applied again, or
    // hidden when its hide rules say so; it never shows a hidden notch.
    virtual void show_notch() = 0;
    // The notch's capture protection set to what the Settings (and the environment) want now.
    virtual void apply_notch_protection() = 0;
    // The pill's preview scene ("idle", "recording", ...), its placement left as it was; and
    // the user's wish to see the pill, which keeps an idle pill shown (never saved).
    virtual void set_pill_preview_scene(std::string_view scene) = 0;
    virtual void set_pill_wanted(bool wanted) = 0;
    // The tray's pill item recomputed from the state's Settings.
    virtual void refresh_pill_menu_item(AppState& state) = 0;
    // A short message on the pill: "notch-update" {kind, title, lines, at} to every window.
    virtual void notch_update(std::string_view kind, std::string_view title,
                              const std::vector<std::string>& lines) = 0;
    // Moving the pill with the pointer, letting go ("free" or the spot snapped to), resetting
    // it to its home spot (the spot's name), and the front end's resize.
    virtual void drag_notch(double dx, double dy) = 0;
    [[nodiscard]] virtual std::string snap_notch() = 0;
    [[nodiscard]] virtual std::string reset_notch() = 0;
    virtual void notch_resize(double width, double height) = 0;
};

// What the handle answers before start-up installs the application's windows: nothing happens,
// a snap or reset names no spot.
class NoWindows final : public Windows {
  public:
    void set_overlay_visible(OverlayRequest) override {}
    void show_main_window() override {}
    void set_notch_visible(bool) override {}
    void show_notch() override {}
    void apply_notch_protection() override {}
    void set_pill_preview_scene(std::string_view) override {}
    void set_pill_wanted(bool) override {}
    void refresh_pill_menu_item(AppState&) override {}
    void notch_update(std::string_view, std::string_view,
                      const std::vector<std::string>&) override {}
    void drag_notch(double, double) override {}
    std::string snap_notch() override { return {}; }
    std::string reset_notch() override { return {}; }
    void notch_resize(double, double) override {}
};

}  // namespace kv::state
