// The headless host: a `Host` with no windows or tray of its own. It keeps the windows of the
// configuration as plain records (visible, focused, place, size...), answers dialogs as
// cancelled, and records every call made to it, in order, as one JSON object each:
// {"op":"emit","event":"navigate","payload":{...}}. With a journal file it also appends each
// record to that file as one line, so that a test can follow a running program from outside.
//
// With a calls file it also delivers the command calls written to that file as they come, so
// that a test can drive a running program from outside (see `feed_calls_from`).
//
// It serves the unit tests and `kovalune --headless`. The test hooks at the bottom stand in for
// what the desktop would do (a click on the tray, a window losing focus, a shortcut press);
// their handlers run on the main thread like the desktop host's.
//
// Threads: as `Host` says. The records and the window table sit behind one guarded value; no
// handler is called while it is held.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <semaphore>
#include <thread>

#include "base/lock.h"
#include "shell/host/host.h"

namespace kv::shell {

class HeadlessHost final : public Host {
  public:
    explicit HeadlessHost(const AppConfig& config,
                          std::optional<std::filesystem::path> journal = std::nullopt);
    ~HeadlessHost() override;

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

    // Keeps the text for `clipboard()`; the record holds only its length in bytes, since what
    // the user copies may be private.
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

    // Delivers the command calls appended to `file` from now on (what it holds already is
    // passed over): one JSON object a line, {"cmd": name, "args": {...}}, args {} when left
    // out. Each answer is recorded as {"op":"answer","cmd":name,"ok":true,"value":...} (in the
    // journal with the value's text exactly as the command wrote it) or
    // {"op":"answer","cmd":name,"ok":false,"error":text}. A line is read as shell/call_text.h
    // says: one whose command can be named but that cannot be read whole (bad bytes, bad JSON,
    // too deep, over 16 MiB) is answered with the reason; only a line with no readable command
    // is recorded alone, as {"op":"bad_call","line":...} (its head when it is long). Reads on a
    // thread of its own until the host goes away; nothing a caller writes ends that thread.
    // Fails when the file cannot be opened; a second call is refused.
    Status feed_calls_from(const std::filesystem::path& file);

    // --- What was done ---------------------------------------------------------------
    // Every record so far, oldest first.
    [[nodiscard]] std::vector<Payload> calls() const;
    // The records whose "op" is `op`.
    [[nodiscard]] std::vector<Payload> calls_of(std::string_view op) const;
    // Waits until some record satisfies `match`; false when `timeout` passes first.
    bool wait_for(const std::function<bool(const Payload&)>& match,
                  std::chrono::milliseconds timeout) const;

    struct WindowState {
        WindowConfig config;
        bool visible = false;
        bool focused = false;
        bool minimized = false;
        bool fullscreen = false;
        bool always_on_top = false;
        bool content_protected = false;
        LogicalPosition position;
        LogicalSize size;
        std::optional<LogicalRect> input_region;  // none: the whole window
    };
    [[nodiscard]] std::optional<WindowState> window(std::string_view label) const;
    // The text last put on the clipboard.
    [[nodiscard]] std::string clipboard() const;

    // --- Test hooks: what the desktop would do ----------------------------------------
    // Delivers a window event on the main thread; a close request that the handler does not
    // refuse destroys the window.
    void deliver_window_event(std::string_view label, WindowEventKind kind);
    void click_menu_item(std::string_view item_id);
    void press_shortcut(std::string_view accelerator, ShortcutState state);
    void call_command(CommandCall call);
    // A window left minimised by the user.
    void minimize_for_tests(std::string_view label);

  private:
    struct Task {
        std::function<void()> body;
        bool exit_marker = false;
    };
    struct Loop {
        std::deque<Task> tasks;
        bool exit_pending = false;
        bool stopped = false;
        std::optional<int> exit_code;
        bool restart = false;
    };
    struct Handlers {
        WindowEventHandler window_events;
        CommandHandler commands;
        MenuHandler menu;
        std::map<std::string, ShortcutHandler, std::less<>> shortcuts;
    };
    struct Desk {
        std::map<std::string, WindowState, std::less<>> windows;
        std::vector<Payload> records;
        std::map<std::string, MenuItemSpec, std::less<>> menu_items;
        bool tray = false;
        std::string clipboard;
        int journal_fd = -1;
    };

    void record(Desk& desk, Payload entry);
    void record(Payload entry);
    void record_answer(const std::string& command, const Result<JsonText>& answer);
    // Runs `change` on the window under the desk's lock, recording `entry` either way.
    Status change_window(std::string_view label, Payload entry,
                         const std::function<void(WindowState&)>& change);
    void push_task(Task task);
    // One line of the calls file; `length` is the line's whole length when only its head was
    // kept.
    void deliver_line(std::string_view line, size_t length);

    mutable base::Guarded<Desk> desk_;
    mutable base::Guarded<Loop> loop_;
    base::Guarded<Handlers> handlers_;
    std::counting_semaphore<> tasks_ready_{0};
    Monitor monitor_;
    std::jthread feeder_;  // last: stopped and joined before anything it uses goes away
};

}  // namespace kv::shell
