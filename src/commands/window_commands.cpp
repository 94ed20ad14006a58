#include "commands/window_commands.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/log.h"
#include "base/stop.h"
#include "runtime/server.h"
#include "state/app_handle.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

// Windows opens a page of its Settings app for each pane; a Linux desktop has no common
// counterpart, so each pane says where the user can look instead.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPanes{{
    {"accessibility",
     "This computer has no accessibility page for Kovalune: it reads windows without a "
     "permission."},
    {"loginItems",
     "This computer has no page of startup apps: turn Launch at login on or off in Kovalune's "
     "settings."},
    {"microphone",
     "This computer has no microphone page for Kovalune: choose the input device in your "
     "desktop's sound settings."},
}};

}  // namespace

void open_main(state::App& app, std::optional<std::string> page, std::optional<int64_t> activity) {
    app.windows().set_overlay_visible(state::OverlayRequest::Hide);
    app.windows().show_main_window();
    shell::Payload navigate;
    navigate["page"] = page ? shell::Payload(*page) : shell::Payload(nullptr);
    navigate["activity"] = activity ? shell::Payload(*activity) : shell::Payload(nullptr);
    (void)app.host().emit("navigate", navigate);
}

void hide_overlay(state::App& app) {
    app.windows().set_overlay_visible(state::OverlayRequest::Hide);
}

void show_overlay(state::App& app) {
    app.windows().set_overlay_visible(state::OverlayRequest::Show);
}

Status copy_text(state::App& app, std::string text) {
    return app.host().set_clipboard_text(text);
}

Status set_fullscreen(state::App& app, bool on) {
    if (!app.host().has_window("main")) return ok();
    return app.host().set_fullscreen("main", on);
}

std::optional<std::string> choose_backup_file(state::App& app) {
    shell::FileFilter filter{std::string(kBackupFilterName), {std::string(kBackupExtension)}};
    return app.host().pick_file(kBackupPickerTitle, filter);
}

Status open_settings_pane(std::string pane) {
    for (const auto& [name, sentence] : kPanes)
        if (name == pane) return fail(std::string(sentence));
    return fail(fmt::format("unknown settings pane: {}", base::log::bounded(pane)));
}

void quit_app(state::App& app) {
    KV_INFO(kLog, "quit from the profile menu");
    // First: model calls and downloads in flight give up while the servers are stopped.
    base::request_stop();
    runtime::stop_servers();
    app.host().request_exit(0);
}

NoAnswer restart_app(state::App& app) {
    app.host().request_restart();
    return {};
}

}  // namespace kv::commands
