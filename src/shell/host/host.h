// The desktop host: everything the program needs of the desktop around it (the web-view
// windows, the tray icon and its menu, global shortcuts, events to the front end, command
// calls from it, desktop notifications, native dialogs, the event loop, exit and restart).
//
// The rest of the program never talks to GTK, X11 or D-Bus for these; it talks to a `Host`.
// Two hosts exist: the headless host (shell/headless/headless_host.h), which records every call and
// serves the tests and `kovalune --headless`, and the desktop host (GTK 3 + WebKitGTK).
//
// Threads: `run` is called once, on the process's main thread, and returns when the loop
// ends. Every other member may be called from any thread. A desktop host hands window, tray
// and menu operations to the thread that owns the display connection and waits for the
// reply, so callers never touch GTK themselves; the callers must therefore hold no lock of
// the program across a host call (a GTK handler may need the same lock). Handlers given to the
// host (run events, window events, menu clicks, shortcuts, command calls) run on the main
// thread, except where a member says otherwise.
//
// Window operations never throw; they answer an error text that callers are free to drop.
// Geometry: physical pixels unless the type says logical (physical / scale factor).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::shell {

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// A rectangle inside a window, from the window's top-left corner, whose two lower corners are
// rounded with `lower_radius` (0: square corners).
struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double lower_radius = 0;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;  // the area left free by panels and docks
    PhysicalSize work_size;
    double scale_factor = 1.0;
};

// One web-view window as the application configuration declares it.
struct WindowConfig {
    std::string label;  // "main", "overlay", "notch"
    std::string title;
    std::string page;  // the front end's page, "index.html"
    LogicalSize size;
    std::optional<LogicalSize> min_size;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool transparent = false;
    bool focus = true;
};

// What the host is built from; made once before the host exists.
struct AppConfig {
    std::string identifier;    // "com.kovalune.desktop"
    std::string product_name;  // "Kovalune"
    std::string version;
    std::vector<WindowConfig> windows;
    std::string deep_link_scheme;  // "kovalune"
    std::string content_security_policy;
    std::string index_html;  // the embedded front end's page
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    std::optional<int> exit_code;  // ExitRequested: the code asked for, none for a signal or
                                   // the last window going away
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized, Destroyed };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// What a window-event handler answers; only a close request can be refused.
enum class WindowEventResponse { Proceed, PreventClose };

enum class MenuItemKind { Item, Check, Separator };

struct MenuItemSpec {
    std::string id;
    MenuItemKind kind = MenuItemKind::Item;
    std::string text;  // a tab separates the text from the shortcut hint
    bool enabled = true;
    bool checked = false;
};

struct TrayConfig {
    std::string id;
    std::vector<uint8_t> icon_png;
    std::string tooltip;
    std::vector<MenuItemSpec> menu;  // in menu order
};

enum class ShortcutState { Pressed, Released };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

// Event payloads and command answers keep their members in the order they were written.
using Payload = nlohmann::ordered_json;

// A command's answer as the command's writer made it: compact JSON text. A host hands it on
// unchanged (into the page's settle script, into the journal); nothing parses it on the way.
struct JsonText {
    std::string text;
};

// One call of a named command from the front end. `reply` may be called from any thread,
// once; the host delivers the answer (the text, or the error sentence) to the calling window.
struct CommandCall {
    std::string name;
    nlohmann::json args;
    std::string window;
    std::function<void(Result<JsonText>)> reply;
};

class Host {
  public:
    using RunEventHandler = std::function<void(const RunEvent&)>;
    using WindowEventHandler = std::function<WindowEventResponse(const WindowEvent&)>;
    using MenuHandler = std::function<void(const std::string& item_id)>;
    using ShortcutHandler = std::function<void(const std::string& accelerator, ShortcutState)>;
    using CommandHandler = std::function<void(CommandCall)>;

    virtual ~Host() = default;

    // --- Event loop and process control ---------------------------------------------
    // Runs the loop on the calling (main) thread: first `Ready`, then posted work and the
    // desktop's events until an exit is asked for; then `ExitRequested`, the loop ends,
    // `Exit`, and the exit code is returned (0 when none was asked for).
    virtual int run(RunEventHandler on_run_event) = 0;
    // Runs `task` on the main thread, after the tasks posted before it.
    virtual void post(std::function<void()> task) = 0;
    // Ends the loop (see `run`). Any thread; a second request while one is pending is ignored.
    virtual void request_exit(std::optional<int> code) = 0;
    // Ends the loop like an exit, and marks that the program should be started again.
    virtual void request_restart() = 0;
    [[nodiscard]] virtual bool restart_requested() const = 0;

    // --- Windows, by label ------------------------------------------------------------
    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Status unminimize_window(std::string_view label) = 0;
    virtual Status center_window(std::string_view label) = 0;
    virtual Status reload_window(std::string_view label) = 0;
    // Runs a script in the window's page and does not wait for its value.
    virtual Status eval_script(std::string_view label, std::string_view script) = 0;
    virtual Status set_always_on_top(std::string_view label, bool on) = 0;
    // Keeps the window out of screen captures. X11 has no such thing: the desktop host
    // answers success and logs once that the window cannot be hidden from capture.
    virtual Status set_content_protection(std::string_view label, bool on) = 0;
    virtual Status set_window_position(std::string_view label, LogicalPosition position) = 0;
    virtual Status set_window_size(std::string_view label, LogicalSize size) = 0;
    // Puts the window into full screen, or back. A host that cannot says so.
    virtual Status set_fullscreen(std::string_view label, bool on) {
        (void)label;
        (void)on;
        return fail("this desktop cannot show the window in full screen");
    }
    // Lets the window take the pointer only inside `region`: clicks and motion elsewhere reach
    // the windows below it. Where the desktop cannot show through the window's transparent
    // parts (no compositing manager), the window is cut to the region too, rounded corners
    // and all, so that only the region is drawn; the host follows a compositing manager that
    // starts or stops later. None gives the whole window back. A host that cannot says so.
    virtual Status set_input_region(std::string_view label, std::optional<LogicalRect> region) {
        (void)label;
        (void)region;
        return fail("this desktop cannot shape a window");
    }
    [[nodiscard]] virtual Result<bool> is_visible(std::string_view label) = 0;
    [[nodiscard]] virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
    [[nodiscard]] virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
    [[nodiscard]] virtual Result<double> scale_factor(std::string_view label) = 0;
    [[nodiscard]] virtual Result<Monitor> current_monitor(std::string_view label) = 0;
    [[nodiscard]] virtual Result<Monitor> primary_monitor() = 0;
    // The pointer's position on the screen.
    [[nodiscard]] virtual Result<PhysicalPosition> cursor_position() = 0;
    // One handler for the events of every window; it replaces the previous one.
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;

    // --- The front end ---------------------------------------------------------------
    // Sends an event with a JSON payload to every window.
    virtual Status emit(std::string_view event, const Payload& payload) = 0;
    // Sends an event to the one window addressed.
    virtual Status emit_to(std::string_view label, std::string_view event,
                           const Payload& payload) = 0;
    // Receives every command call of the front end.
    virtual void set_command_handler(CommandHandler handler) = 0;

    // --- Clipboard -------------------------------------------------------------------
    // Puts the text on the desktop's clipboard (the CLIPBOARD selection on X11) as plain
    // text, replacing what was there. A host that cannot says so.
    virtual Status set_clipboard_text(std::string_view text) {
        (void)text;
        return fail("Could not place the specified text to the clipboard");
    }

    // --- Tray ------------------------------------------------------------------------
    virtual Status create_tray(const TrayConfig& tray, MenuHandler on_menu) = 0;
    virtual Status set_menu_item_text(std::string_view item_id, std::string_view text) = 0;
    virtual Status set_menu_item_checked(std::string_view item_id, bool checked) = 0;

    // --- Global shortcuts (accelerators such as "Ctrl+Alt+Space") ----------------------
    virtual Status register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
    virtual Status unregister_shortcut(std::string_view accelerator) = 0;

    // --- Desktop notifications --------------------------------------------------------
    virtual Status notify(std::string_view title, std::string_view body) = 0;

    // --- Native dialogs: block the calling thread (never the main thread) until the user
    // answers; none or an empty list when cancelled ------------------------------------
    virtual std::optional<std::string> pick_file(std::string_view title,
                                                 const FileFilter& filter) = 0;
    virtual std::vector<std::string> pick_files(std::string_view title,
                                                const FileFilter& filter) = 0;
    virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
    // A warning box with Yes and No; true for Yes.
    virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
};

// A handle to one tray menu item, as the program keeps it to change the item's text or check
// mark later. Cheap to copy; the host must outlive it.
class MenuItem {
  public:
    MenuItem(Host& host, std::string id) : host_(&host), id_(std::move(id)) {}
    [[nodiscard]] const std::string& id() const { return id_; }
    Status set_text(std::string_view text) const { return host_->set_menu_item_text(id_, text); }
    Status set_checked(bool checked) const { return host_->set_menu_item_checked(id_, checked); }

  private:
    Host* host_;
    std::string id_;
};

}  // namespace kv::shell
