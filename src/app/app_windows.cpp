#include "app/app_windows.h"

#include <memory>

#include "app/main_window.h"
#include "app/notch_placement.h"
#include "app/notch_update.h"
#include "app/overlay.h"
#include "app/pill_moving.h"
#include "app/pill_preview.h"
#include "app/tray.h"
#include "state/app_state.h"

namespace kv::app {
namespace {

class AppWindows final : public state::Windows {
  public:
    explicit AppWindows(state::App& app) : app_(app) {}

    void set_overlay_visible(state::OverlayRequest request) override {
        app::set_overlay_visible(app_, request);
    }
    void show_main_window() override { app::show_main_window(app_); }
    void set_notch_visible(bool visible) override { app::set_notch_visible(app_, visible); }
    void show_notch() override { app::show_notch(app_, std::nullopt); }
    void apply_notch_protection() override {
        if (app_.host().has_window("notch"))
            (void)app_.host().set_content_protection("notch", capture_protection_wanted(app_));
    }
    void set_pill_preview_scene(std::string_view scene) override {
        app::set_pill_preview_state(scene, std::nullopt);
    }
    void set_pill_wanted(bool wanted) override {
        base::lock_blocking(pill_preview())->pill_wanted = wanted;
    }
    void refresh_pill_menu_item(state::AppState& state) override {
        app::refresh_pill_menu_item(state);
    }
    void notch_update(std::string_view kind, std::string_view title,
                      const std::vector<std::string>& lines) override {
        app::notch_update(app_, kind, title, lines);
    }
    void drag_notch(double dx, double dy) override { app::drag_notch(app_, dx, dy); }
    std::string snap_notch() override { return app::snap_notch(app_); }
    std::string reset_notch() override { return app::reset_notch(app_); }
    void notch_resize(double width, double height) override {
        app::notch_resize(app_, width, height);
    }

  private:
    state::App& app_;
};

}  // namespace

void install_windows(state::App& app) {
    app.install_windows(std::make_unique<AppWindows>(app));
}

}  // namespace kv::app
