#include "app/overlay.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/main_window.h"
#include "app/notch_placement.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"

namespace kv::app {
namespace {

using base::log::kRootTarget;

constexpr std::string_view kOverlay = "overlay";

// What the window in front shows, cleaned, or none: no reading, a program that is never
// captured, or nothing but blank lines.
std::optional<state::ScreenContext> read_screen(const store::Settings& settings) {
    state::ShellServices services = state::shell_services();
    if (!services.read_foreground) return std::nullopt;
    auto seen = services.read_foreground(settings.readBrowserText);
    if (!seen) return std::nullopt;
    if (services.is_excluded && services.is_excluded(settings, *seen)) return std::nullopt;
    std::string raw = seen->text.value_or("");
    std::string text = services.clean_lines ? services.clean_lines(raw) : raw;
    if (base::trim(text).empty()) return std::nullopt;
    return state::ScreenContext{seen->app_name, seen->window_title, seen->url, std::move(text),
                                base::now_ms()};
}

// Where the overlay is and how large, for the log. A desktop window shown a moment ago is not
// mapped yet and its frame reads 1x1: the size it is being shown at (its configured one, in
// the window's scale) is told then, not that.
std::string shown_geometry_text(state::App& app) {
    shell::Host& host = app.host();
    auto size = host.outer_size(kOverlay);
    if (!size || size->width > 1 || size->height > 1) return window_geometry_text(host, kOverlay);
    const double scale = host.scale_factor(kOverlay).value_or(1.0);
    for (const auto& w : app.config().windows) {
        if (w.label != kOverlay) continue;
        auto position = host.outer_position(kOverlay);
        return fmt::format(
            "{} at {} {}x{}", kOverlay,
            position ? fmt::format("{},{}", position->x, position->y) : std::string("?"),
            static_cast<int64_t>(w.size.width * scale),
            static_cast<int64_t>(w.size.height * scale));
    }
    return window_geometry_text(host, kOverlay);
}

}  // namespace

bool unprotected_by_environment() {
    const char* value = std::getenv("KOVALUNE_UNPROTECTED");
    return value && base::is_valid_utf8(value);
}

bool capture_protection_wanted(state::App& app) {
    if (unprotected_by_environment()) return false;
    auto state = app.state();
    if (!state) return false;
    return lock(state->settings)->pillHideInShares;
}

std::optional<std::string> overlay_window(state::App& app) {
    if (!app.host().has_window(kOverlay)) return std::nullopt;
    return std::string(kOverlay);
}

void set_overlay_visible(state::App& app, OverlayRequest request) {
    shell::Host& host = app.host();
    if (!host.has_window(kOverlay)) return;
    bool show = request == OverlayRequest::Show;
    if (request == OverlayRequest::Toggle) {
        auto visible = host.is_visible(kOverlay);
        show = visible ? !*visible : true;
    }
    KV_INFO(kRootTarget, "overlay: {}", show ? "show" : "hide");
    if (!show) {
        (void)host.hide_window(kOverlay);
        return;
    }
    if (auto state = app.state()) {
        store::Settings settings = *lock(state->settings);
        std::optional<state::ScreenContext> context = read_screen(settings);
        // Replaced also by none: an overlay shown over a window that is never captured, or
        // that has no readable text, must not answer from what an earlier showing saw.
        *lock(state->screen_context) = std::move(context);
    }
    (void)host.set_content_protection(kOverlay, !unprotected_by_environment());
    place_pill(app, kOverlay, std::nullopt, std::nullopt);
    (void)host.center_window(kOverlay);
    (void)host.show_window(kOverlay);
    (void)host.focus_window(kOverlay);
    (void)host.emit("overlay-shown", shell::Payload(nullptr));
    KV_INFO(kRootTarget, "overlay: {}", shown_geometry_text(app));
}

void protect_overlay(state::App& app) {
    if (!overlay_window(app)) return;
    if (!unprotected_by_environment()) (void)app.host().set_content_protection(kOverlay, true);
}

void hide_overlay_on_blur(state::App& app, const shell::WindowEvent& event) {
    if (event.label != kOverlay) return;
    if (event.kind != shell::WindowEventKind::Unfocused) return;
    // Hiding a window takes its focus too: that second loss finds the overlay hidden already.
    if (!app.host().is_visible(kOverlay).value_or(true)) return;
    set_overlay_visible(app, OverlayRequest::Hide);
}

}  // namespace kv::app
