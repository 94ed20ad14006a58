#include "shell/headless/headless_host.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_label.h"
#include "base/utf8_lossy.h"
#include "shell/call_text.h"

namespace kv::shell {
namespace {

using json = Payload;

// The one screen a headless program pretends to have.
Monitor headless_monitor() {
    Monitor m;
    m.name = "headless";
    m.size = {1920, 1080};
    m.work_size = {1920, 1080};
    return m;
}

std::unexpected<Error> no_window(std::string_view label) {
    return fail(fmt::format("there is no window \"{}\"", label));
}

json filter_json(const FileFilter& filter) {
    return json{{"name", filter.name}, {"extensions", filter.extensions}};
}

// A record's text. Whatever a caller wrote may reach a record (a command's name, a bad line),
// so bytes that are not UTF-8 are written as U+FFFD rather than refused.
std::string record_text(const json& entry) {
    return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A refused line as its record keeps it: valid UTF-8, and no more than its head when it is long.
std::string line_for_record(std::string_view line) {
    constexpr size_t kKept = 4096;
    if (line.size() <= kKept) return base::utf8_lossy(line);
    return fmt::format("{}\u2026 ({} bytes)", base::utf8_lossy(line.substr(0, kKept)), line.size());
}

// The longest error a record keeps whole, as the dispatcher bounds an error answer
// (bridge/error_bound.h); past it the error is cut as the log cuts a value.
constexpr size_t kLongestRecordedError = 8'000;

// A command's name as a record keeps it: the caller's text, cut as the log cuts a value, so
// that a name of megabytes makes a line of a few kilobytes.
std::string recorded_name(const std::string& command) {
    if (command.size() <= base::log::kValueChars) return command;
    return fmt::format("{}", base::log::bounded(command));
}

std::string recorded_error(const std::string& error) {
    if (error.size() <= kLongestRecordedError) return error;
    return fmt::format("{}", base::log::bounded(error));
}

void write_line(int fd, const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the journal is a convenience: a failed write loses the line
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

HeadlessHost::HeadlessHost(const AppConfig& config, std::optional<std::filesystem::path> journal)
    : monitor_(headless_monitor()) {
    auto desk = base::lock(desk_);
    if (journal)
        desk->journal_fd =
            ::open(journal->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    for (const auto& w : config.windows) {
        WindowState state;
        state.config = w;
        state.visible = w.visible;
        state.always_on_top = w.always_on_top;
        state.size = w.size;
        state.position = {(monitor_.size.width - w.size.width) / 2,
                          (monitor_.size.height - w.size.height) / 2};
        desk->windows.emplace(w.label, std::move(state));
    }
}

HeadlessHost::~HeadlessHost() {
    if (feeder_.joinable()) {
        feeder_.request_stop();
        feeder_.join();
    }
    auto desk = base::lock(desk_);
    if (desk->journal_fd >= 0) ::close(desk->journal_fd);
}

void HeadlessHost::record(Desk& desk, json entry) {
    if (desk.journal_fd >= 0) write_line(desk.journal_fd, record_text(entry) + "\n");
    desk.records.push_back(std::move(entry));
}

void HeadlessHost::record_answer(const std::string& command, const Result<JsonText>& answer) {
    if (!answer) {
        record({{"op", "answer"},
                {"cmd", recorded_name(command)},
                {"ok", false},
                {"error", recorded_error(answer.error())}});
        return;
    }
    // The journal line carries the answer's text as the command wrote it; the record kept for
    // `calls()` holds it read back, for the tests to look into.
    std::string line = R"({"op":"answer","cmd":)" + record_text(json(recorded_name(command))) +
                       R"(,"ok":true,"value":)";
    line += answer->text;
    line += "}\n";
    json value = json::parse(answer->text, nullptr, false);
    if (value.is_discarded()) value = answer->text;
    auto desk = base::lock(desk_);
    if (desk->journal_fd >= 0) write_line(desk->journal_fd, line);
    desk->records.push_back(json{{"op", "answer"},
                                 {"cmd", recorded_name(command)},
                                 {"ok", true},
                                 {"value", std::move(value)}});
}

void HeadlessHost::record(json entry) {
    auto desk = base::lock(desk_);
    record(*desk, std::move(entry));
}

// --- Loop ------------------------------------------------------------------------------

void HeadlessHost::push_task(Task task) {
    {
        auto loop = base::lock(loop_);
        if (loop->stopped) return;  // work posted after the loop ended is dropped
        loop->tasks.push_back(std::move(task));
    }
    tasks_ready_.release();
}

int HeadlessHost::run(RunEventHandler on_run_event) {
    record({{"op", "run"}});
    on_run_event(RunEvent{RunEventKind::Ready, std::nullopt});
    std::optional<int> code;
    for (;;) {
        tasks_ready_.acquire();
        Task task;
        {
            auto loop = base::lock(loop_);
            if (loop->tasks.empty()) continue;
            task = std::move(loop->tasks.front());
            loop->tasks.pop_front();
            if (task.exit_marker) {
                code = loop->exit_code;
                loop->stopped = true;
                loop->tasks.clear();
            }
        }
        if (task.exit_marker) break;
        task.body();
    }
    if (!restart_requested()) on_run_event(RunEvent{RunEventKind::ExitRequested, code});
    record({{"op", "exit"}, {"code", code ? json(*code) : json(nullptr)}});
    on_run_event(RunEvent{RunEventKind::Exit, code});
    return code.value_or(0);
}

void HeadlessHost::post(std::function<void()> task) {
    push_task(Task{std::move(task), false});
}

void HeadlessHost::request_exit(std::optional<int> code) {
    record({{"op", "request_exit"}, {"code", code ? json(*code) : json(nullptr)}});
    {
        auto loop = base::lock(loop_);
        // A stop asked while a restart is pending wins, however far the loop's end has come:
        // the program ends with this code instead of starting again.
        if (loop->restart) {
            loop->restart = false;
            loop->exit_code = code;
        }
        if (loop->exit_pending || loop->stopped) return;
        loop->exit_pending = true;
        loop->exit_code = code;
    }
    push_task(Task{{}, true});
}

void HeadlessHost::request_restart() {
    record({{"op", "request_restart"}});
    {
        auto loop = base::lock(loop_);
        if (loop->exit_pending || loop->stopped) return;
        loop->exit_pending = true;
        loop->restart = true;
    }
    push_task(Task{{}, true});
}

bool HeadlessHost::restart_requested() const {
    auto loop = base::lock(loop_);
    return loop->restart;
}

// --- Windows ---------------------------------------------------------------------------

Status HeadlessHost::change_window(std::string_view label, json entry,
                                   const std::function<void(WindowState&)>& change) {
    auto desk = base::lock(desk_);
    entry["window"] = label;
    auto it = desk->windows.find(label);
    if (it == desk->windows.end()) {
        entry["error"] = "no such window";
        record(*desk, std::move(entry));
        return no_window(label);
    }
    change(it->second);
    record(*desk, std::move(entry));
    return ok();
}

bool HeadlessHost::has_window(std::string_view label) {
    auto desk = base::lock(desk_);
    return desk->windows.contains(label);
}

Status HeadlessHost::show_window(std::string_view label) {
    return change_window(label, {{"op", "show_window"}}, [](WindowState& w) { w.visible = true; });
}

Status HeadlessHost::hide_window(std::string_view label) {
    return change_window(label, {{"op", "hide_window"}}, [](WindowState& w) {
        w.visible = false;
        w.focused = false;
    });
}

Status HeadlessHost::focus_window(std::string_view label) {
    auto desk = base::lock(desk_);
    auto it = desk->windows.find(label);
    json entry{{"op", "focus_window"}, {"window", label}};
    if (it == desk->windows.end()) {
        entry["error"] = "no such window";
        record(*desk, std::move(entry));
        return no_window(label);
    }
    for (auto& [name, w] : desk->windows) w.focused = false;
    it->second.focused = true;
    record(*desk, std::move(entry));
    return ok();
}

Status HeadlessHost::unminimize_window(std::string_view label) {
    return change_window(label, {{"op", "unminimize_window"}},
                         [](WindowState& w) { w.minimized = false; });
}

Status HeadlessHost::center_window(std::string_view label) {
    const Monitor m = monitor_;
    return change_window(label, {{"op", "center_window"}}, [&m](WindowState& w) {
        w.position = {(m.work_size.width - w.size.width) / 2,
                      (m.work_size.height - w.size.height) / 2};
    });
}

Status HeadlessHost::reload_window(std::string_view label) {
    return change_window(label, {{"op", "reload_window"}}, [](WindowState&) {});
}

Status HeadlessHost::eval_script(std::string_view label, std::string_view script) {
    return change_window(label, {{"op", "eval_script"}, {"script", script}}, [](WindowState&) {});
}

Status HeadlessHost::set_always_on_top(std::string_view label, bool on) {
    return change_window(label, {{"op", "set_always_on_top"}, {"on", on}},
                         [on](WindowState& w) { w.always_on_top = on; });
}

Status HeadlessHost::set_content_protection(std::string_view label, bool on) {
    return change_window(label, {{"op", "set_content_protection"}, {"on", on}},
                         [on](WindowState& w) { w.content_protected = on; });
}

Status HeadlessHost::set_window_position(std::string_view label, LogicalPosition position) {
    return change_window(label,
                         {{"op", "set_window_position"}, {"x", position.x}, {"y", position.y}},
                         [position](WindowState& w) { w.position = position; });
}

Status HeadlessHost::set_window_size(std::string_view label, LogicalSize size) {
    return change_window(
        label, {{"op", "set_window_size"}, {"width", size.width}, {"height", size.height}},
        [size](WindowState& w) { w.size = size; });
}

Status HeadlessHost::set_fullscreen(std::string_view label, bool on) {
    return change_window(label, {{"op", "set_fullscreen"}, {"on", on}},
                         [on](WindowState& w) { w.fullscreen = on; });
}

Status HeadlessHost::set_input_region(std::string_view label, std::optional<LogicalRect> region) {
    Payload entry{{"op", "set_input_region"}};
    if (region) {
        entry["x"] = region->x;
        entry["y"] = region->y;
        entry["width"] = region->width;
        entry["height"] = region->height;
        if (region->lower_radius > 0) entry["lowerRadius"] = region->lower_radius;
    } else {
        entry["whole"] = true;
    }
    return change_window(label, std::move(entry),
                         [region](WindowState& w) { w.input_region = region; });
}

Status HeadlessHost::set_clipboard_text(std::string_view text) {
    auto desk = base::lock(desk_);
    desk->clipboard = std::string(text);
    record(*desk, {{"op", "set_clipboard_text"}, {"bytes", text.size()}});
    return ok();
}

std::string HeadlessHost::clipboard() const {
    return base::lock(desk_)->clipboard;
}

Result<bool> HeadlessHost::is_visible(std::string_view label) {
    auto w = window(label);
    if (!w) return no_window(label);
    return w->visible;
}

Result<PhysicalPosition> HeadlessHost::outer_position(std::string_view label) {
    auto w = window(label);
    if (!w) return no_window(label);
    return PhysicalPosition{static_cast<int32_t>(w->position.x * monitor_.scale_factor),
                            static_cast<int32_t>(w->position.y * monitor_.scale_factor)};
}

Result<PhysicalSize> HeadlessHost::outer_size(std::string_view label) {
    auto w = window(label);
    if (!w) return no_window(label);
    return PhysicalSize{static_cast<uint32_t>(w->size.width * monitor_.scale_factor),
                        static_cast<uint32_t>(w->size.height * monitor_.scale_factor)};
}

Result<double> HeadlessHost::scale_factor(std::string_view label) {
    if (!has_window(label)) return no_window(label);
    return monitor_.scale_factor;
}

Result<Monitor> HeadlessHost::current_monitor(std::string_view label) {
    if (!has_window(label)) return no_window(label);
    return monitor_;
}

Result<Monitor> HeadlessHost::primary_monitor() {
    return monitor_;
}

Result<PhysicalPosition> HeadlessHost::cursor_position() {
    return fail("a headless program has no pointer");
}

void HeadlessHost::set_window_event_handler(WindowEventHandler handler) {
    base::lock(handlers_)->window_events = std::move(handler);
}

std::optional<HeadlessHost::WindowState> HeadlessHost::window(std::string_view label) const {
    auto desk = base::lock(desk_);
    auto it = desk->windows.find(label);
    if (it == desk->windows.end()) return std::nullopt;
    return it->second;
}

// --- Front end -------------------------------------------------------------------------

Status HeadlessHost::emit(std::string_view event, const json& payload) {
    record({{"op", "emit"}, {"event", event}, {"payload", payload}});
    return ok();
}

Status HeadlessHost::emit_to(std::string_view label, std::string_view event, const json& payload) {
    auto desk = base::lock(desk_);
    json entry{{"op", "emit_to"}, {"window", label}, {"event", event}, {"payload", payload}};
    bool known = desk->windows.contains(label);
    if (!known) entry["error"] = "no such window";
    record(*desk, std::move(entry));
    return known ? ok() : no_window(label);
}

void HeadlessHost::set_command_handler(CommandHandler handler) {
    base::lock(handlers_)->commands = std::move(handler);
}

// --- Tray ------------------------------------------------------------------------------

Status HeadlessHost::create_tray(const TrayConfig& tray, MenuHandler on_menu) {
    {
        auto desk = base::lock(desk_);
        json items = json::array();
        for (const auto& item : tray.menu) {
            items.push_back({{"id", item.id}, {"text", item.text}, {"checked", item.checked}});
            if (!item.id.empty()) desk->menu_items[item.id] = item;
        }
        desk->tray = true;
        record(*desk, {{"op", "create_tray"},
                       {"id", tray.id},
                       {"tooltip", tray.tooltip},
                       {"icon_bytes", tray.icon_png.size()},
                       {"menu", std::move(items)}});
    }
    base::lock(handlers_)->menu = std::move(on_menu);
    return ok();
}

Status HeadlessHost::set_menu_item_text(std::string_view item_id, std::string_view text) {
    auto desk = base::lock(desk_);
    auto it = desk->menu_items.find(item_id);
    json entry{{"op", "set_menu_item_text"}, {"id", item_id}, {"text", text}};
    if (it == desk->menu_items.end()) {
        entry["error"] = "no such menu item";
        record(*desk, std::move(entry));
        return fail(fmt::format("there is no menu item \"{}\"", item_id));
    }
    it->second.text = text;
    record(*desk, std::move(entry));
    return ok();
}

Status HeadlessHost::set_menu_item_checked(std::string_view item_id, bool checked) {
    auto desk = base::lock(desk_);
    auto it = desk->menu_items.find(item_id);
    json entry{{"op", "set_menu_item_checked"}, {"id", item_id}, {"checked", checked}};
    if (it == desk->menu_items.end()) {
        entry["error"] = "no such menu item";
        record(*desk, std::move(entry));
        return fail(fmt::format("there is no menu item \"{}\"", item_id));
    }
    it->second.checked = checked;
    record(*desk, std::move(entry));
    return ok();
}

// --- Shortcuts, notifications, dialogs ---------------------------------------------------

Status HeadlessHost::register_shortcut(std::string_view accelerator, ShortcutHandler handler) {
    record({{"op", "register_shortcut"}, {"accelerator", accelerator}});
    auto handlers = base::lock(handlers_);
    if (handlers->shortcuts.contains(accelerator))
        return fail(fmt::format("{} is already registered", accelerator));
    handlers->shortcuts.emplace(std::string(accelerator), std::move(handler));
    return ok();
}

Status HeadlessHost::unregister_shortcut(std::string_view accelerator) {
    record({{"op", "unregister_shortcut"}, {"accelerator", accelerator}});
    auto handlers = base::lock(handlers_);
    auto it = handlers->shortcuts.find(accelerator);
    if (it == handlers->shortcuts.end())
        return fail(fmt::format("{} is not registered", accelerator));
    handlers->shortcuts.erase(it);
    return ok();
}

Status HeadlessHost::notify(std::string_view title, std::string_view body) {
    record({{"op", "notify"}, {"title", title}, {"body", body}});
    return ok();
}

std::optional<std::string> HeadlessHost::pick_file(std::string_view title,
                                                   const FileFilter& filter) {
    record({{"op", "pick_file"}, {"title", title}, {"filter", filter_json(filter)}});
    return std::nullopt;
}

std::vector<std::string> HeadlessHost::pick_files(std::string_view title,
                                                  const FileFilter& filter) {
    record({{"op", "pick_files"}, {"title", title}, {"filter", filter_json(filter)}});
    return {};
}

std::optional<std::string> HeadlessHost::pick_folder(std::string_view title) {
    record({{"op", "pick_folder"}, {"title", title}});
    return std::nullopt;
}

bool HeadlessHost::ask_yes_no(std::string_view title, std::string_view text) {
    record({{"op", "ask_yes_no"}, {"title", title}, {"text", text}});
    return false;
}

// --- Records -----------------------------------------------------------------------------

std::vector<json> HeadlessHost::calls() const {
    return base::lock(desk_)->records;
}

std::vector<json> HeadlessHost::calls_of(std::string_view op) const {
    std::vector<json> out;
    for (auto& c : calls())
        if (c.value("op", "") == op) out.push_back(c);
    return out;
}

bool HeadlessHost::wait_for(const std::function<bool(const json&)>& match,
                            std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& c : calls())
            if (match(c)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// --- Test hooks --------------------------------------------------------------------------

void HeadlessHost::deliver_window_event(std::string_view label, WindowEventKind kind) {
    post([this, label = std::string(label), kind] {
        WindowEventHandler handler = base::lock(handlers_)->window_events;
        auto response = handler ? handler(WindowEvent{label, kind}) : WindowEventResponse::Proceed;
        if (kind == WindowEventKind::CloseRequested && response == WindowEventResponse::Proceed) {
            auto desk = base::lock(desk_);
            desk->windows.erase(label);
            record(*desk, {{"op", "window_destroyed"}, {"window", label}});
        }
    });
}

void HeadlessHost::click_menu_item(std::string_view item_id) {
    post([this, id = std::string(item_id)] {
        MenuHandler handler = base::lock(handlers_)->menu;
        if (handler) handler(id);
    });
}

void HeadlessHost::press_shortcut(std::string_view accelerator, ShortcutState state) {
    post([this, accel = std::string(accelerator), state] {
        ShortcutHandler handler;
        {
            auto handlers = base::lock(handlers_);
            auto it = handlers->shortcuts.find(accel);
            if (it != handlers->shortcuts.end()) handler = it->second;
        }
        if (handler) handler(accel, state);
    });
}

void HeadlessHost::call_command(CommandCall call) {
    post([this, call = std::move(call)]() mutable {
        CommandHandler handler = base::lock(handlers_)->commands;
        if (handler) {
            // Nothing a call holds may end the loop: an exception is that call's answer.
            auto reply = call.reply;
            const std::string name = call.name;
            try {
                handler(std::move(call));
            } catch (const std::exception& e) {
                if (reply)
                    reply(fail(
                        fmt::format("command {} failed: {}", base::log::bounded(name), e.what())));
            }
        } else if (call.reply) {
            call.reply(fail(fmt::format("command {} not found", base::log::bounded(call.name))));
        }
    });
}

Status HeadlessHost::feed_calls_from(const std::filesystem::path& file) {
    if (feeder_.joinable()) return fail("the host reads its calls from one file only");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(
            fmt::format("cannot read calls from {}: {}", file.string(), std::strerror(errno)));
    ::lseek(fd, 0, SEEK_END);
    feeder_ = std::jthread([this, fd](std::stop_token stop) {
        base::set_thread_name("host-calls");
        std::string pending;  // the line being read, or its head once it is over the cap
        size_t dropped = 0;   // bytes of the line past the cap, not kept
        std::vector<char> buffer(64 * 1024);
        auto deliver = [this](std::string_view line, size_t length) {
            // Nothing a caller writes may end this thread.
            try {
                deliver_line(line, length);
            } catch (const std::exception& e) {
                record({{"op", "bad_call"}, {"line", line_for_record(line)}, {"error", e.what()}});
            }
        };
        while (!stop.stop_requested()) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::string_view chunk(buffer.data(), static_cast<size_t>(n));
            while (!chunk.empty()) {
                const size_t end = chunk.find('\n');
                const std::string_view piece = chunk.substr(0, end);
                // A line over the cap keeps only enough to name its command; the rest is
                // counted and let go as it comes.
                const size_t room =
                    kMaxCallBytes + 1 > pending.size() ? kMaxCallBytes + 1 - pending.size() : 0;
                pending.append(piece.substr(0, room));
                dropped += piece.size() - std::min(piece.size(), room);
                if (end == std::string_view::npos) break;
                deliver(pending, pending.size() + dropped);
                pending.clear();
                dropped = 0;
                chunk.remove_prefix(end + 1);
            }
        }
        ::close(fd);
    });
    return ok();
}

void HeadlessHost::deliver_line(std::string_view line, size_t length) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    CallText call = read_call_text(line);
    if (length > line.size())  // cut at the cap: refused unread, with its whole length
        call.args =
            fail(fmt::format("the call is longer than 16 MiB ({} bytes) and was not read", length));
    if (!call.cmd) {
        record({{"op", "bad_call"}, {"line", line_for_record(line)}});
        return;
    }
    std::string name = std::move(*call.cmd);
    if (!call.args) {
        record_answer(name, std::unexpected(std::move(call.args).error()));
        return;
    }
    call_command(
        CommandCall{name, std::move(*call.args), "main",
                    [this, name](Result<JsonText> answer) { record_answer(name, answer); }});
}

void HeadlessHost::minimize_for_tests(std::string_view label) {
    auto desk = base::lock(desk_);
    auto it = desk->windows.find(label);
    if (it != desk->windows.end()) it->second.minimized = true;
}

}  // namespace kv::shell
