// The desktop host on Linux: GTK 3 windows, each holding a WebKitGTK 4.1 web view that shows
// the embedded front end from the program's own URI scheme, a tray icon with its menu
// (libayatana-appindicator3), global shortcuts as X11 key grabs, desktop notifications
// (libnotify) and native dialogs. An X11 session is required (Wayland only through XWayland).
//
// Threads. The thread that calls `create` becomes the host's GTK thread and must be the one
// that calls `run` and destroys the host; GTK, WebKit and the X connection are touched there
// only. Every other member may be called from any thread: a call from another thread is handed
// to the GTK thread and waited for (window operations give up after 5 seconds with an error;
// dialogs wait for the user). Handlers (run, window, menu, shortcut, command) run on the GTK
// thread. Callers must hold no lock of the program across a call, since a handler on the GTK
// thread may need the same lock. Once the loop has ended, calls from other threads fail at
// once instead of waiting.
//
// Pages. Each window loads "kovalune-app://localhost/{page}" with the configuration's content
// security policy (as a response header and as a <meta> element). Calls come from the page's
// `window.kovalune.invoke` through the script message handler "kovalune"; calls from a page of
// any other origin are refused and logged, and navigation away from the program's origin is
// blocked. Events are run as scripts in the pages; an event for a page that is still loading
// waits until it has loaded.
//
// Only one GTK thread can exist in a process (WebKit keeps the first as its main thread), so
// hosts that follow one another must all be made on the same thread (see GtkHostThread).
#pragma once

#include <chrono>
#include <memory>

#include "shell/host/host.h"

namespace kv::shell::desktop {

class GtkHost final : public Host {
  public:
    // Opens the display and builds the windows of `config`. Fails when there is no X display
    // to open ("cannot open the X display :1") or a window cannot be built.
    [[nodiscard]] static Result<std::unique_ptr<GtkHost>> create(const AppConfig& config);
    ~GtkHost() override;

    int run(RunEventHandler on_run_event) override;
    void post(std::function<void()> task) override;
    void request_exit(std::optional<int> code) override;
    void request_restart() override;
    [[nodiscard]] bool restart_requested() const override;

    [[nodiscard]] bool has_window(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status unminimize_window(std::string_view label) override;
    Status center_window(std::string_view label) override;
    Status reload_window(std::string_view label) override;
    Status eval_script(std::string_view label, std::string_view script) override;
    Status set_always_on_top(std::string_view label, bool on) override;
    Status set_content_protection(std::string_view label, bool on) override;
    Status set_window_position(std::string_view label, LogicalPosition position) override;
    Status set_window_size(std::string_view label, LogicalSize size) override;
    Status set_fullscreen(std::string_view label, bool on) override;
    Status set_input_region(std::string_view label, std::optional<LogicalRect> region) override;
    [[nodiscard]] Result<bool> is_visible(std::string_view label) override;
    [[nodiscard]] Result<PhysicalPosition> outer_position(std::string_view label) override;
    [[nodiscard]] Result<PhysicalSize> outer_size(std::string_view label) override;
    [[nodiscard]] Result<double> scale_factor(std::string_view label) override;
    [[nodiscard]] Result<Monitor> current_monitor(std::string_view label) override;
    [[nodiscard]] Result<Monitor> primary_monitor() override;
    [[nodiscard]] Result<PhysicalPosition> cursor_position() override;
    void set_window_event_handler(WindowEventHandler handler) override;

    Status emit(std::string_view event, const Payload& payload) override;
    Status emit_to(std::string_view label, std::string_view event, const Payload& payload) override;
    void set_command_handler(CommandHandler handler) override;

    // The CLIPBOARD selection, owned by this program until another takes it; handed to a
    // clipboard manager, when one runs, so that it outlives the program.
    Status set_clipboard_text(std::string_view text) override;

    Status create_tray(const TrayConfig& tray, MenuHandler on_menu) override;
    Status set_menu_item_text(std::string_view item_id, std::string_view text) override;
    Status set_menu_item_checked(std::string_view item_id, bool checked) override;

    Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    Status unregister_shortcut(std::string_view accelerator) override;

    Status notify(std::string_view title, std::string_view body) override;

    std::optional<std::string> pick_file(std::string_view title, const FileFilter& filter) override;
    std::vector<std::string> pick_files(std::string_view title, const FileFilter& filter) override;
    std::optional<std::string> pick_folder(std::string_view title) override;
    bool ask_yes_no(std::string_view title, std::string_view text) override;

    // --- Beyond the interface: what tests, benchmarks and diagnostics read -------------
    // Waits (not on the GTK thread) until the window's page has finished loading.
    Status wait_until_loaded(std::string_view label, std::chrono::milliseconds timeout);
    // Runs `body` as the body of an async function in the window's page and answers its
    // value (awaited when it is a promise) as JSON text. Not on the GTK thread.
    [[nodiscard]] Result<std::string> run_page_function(std::string_view label,
                                                        std::string_view body,
                                                        std::chrono::milliseconds timeout);
    // The tray menu as built, in menu order, with the texts and check marks it shows now.
    [[nodiscard]] std::vector<MenuItemSpec> tray_menu();
    // Activates a tray menu item as a click does (a check item flips first).
    Status activate_menu_item(std::string_view item_id);
    // The window's X11 id (of its frame's client window).
    [[nodiscard]] Result<unsigned long> x11_window(std::string_view label);
    // Loads `html` into the window as if it came from `base_uri`, letting this one navigation
    // past the origin rule (tests of the rule use it to stand for a foreign page).
    Status load_foreign_page(std::string_view label, std::string_view html,
                             std::string_view base_uri);
    // Whether the tray was built with a title (the tooltip's stand-in) and an icon.
    [[nodiscard]] std::optional<std::string> tray_title();

    struct Impl;

  private:
    explicit GtkHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::shell::desktop
