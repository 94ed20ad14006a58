// The windows in front on X11, through the window manager's EWMH properties.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/desktop_windows.h"
#include "platform/icon_theme.h"
#include "platform/linux/x11_connection.h"

namespace kv::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Program names are asked for every cycle of capture; the desktop entries change rarely.
constexpr auto kNamesKeptFor = std::chrono::minutes(10);

class X11DesktopWindows final : public DesktopWindows {
  public:
    explicit X11DesktopWindows(Display* display) : display_(display) {}

    std::optional<WindowId> active_window() override {
        auto property = x11::read_property(display_, root(), atoms().net_active_window, XA_WINDOW);
        if (!property || property->items.empty() || property->items[0] == 0) return std::nullopt;
        return static_cast<WindowId>(property->items[0]);
    }

    std::optional<WindowFacts> facts(WindowId id) override {
        const Window window = static_cast<Window>(id);
        (void)x11::take_error();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes) || x11::take_error())
            return std::nullopt;
        WindowFacts out;
        out.viewable = attributes.map_state == IsViewable && !hidden(window);
        if (auto pid = x11::read_property(display_, window, atoms().net_wm_pid, XA_CARDINAL);
            pid && !pid->items.empty())
            out.pid = static_cast<int>(static_cast<unsigned long>(pid->items[0]) & 0x7FFFFFFF);
        auto title = x11::read_text_property(display_, window, atoms().net_wm_name);
        if (!title) title = x11::read_text_property(display_, window, XA_WM_NAME);
        if (title) out.title = std::move(*title);
        XClassHint hint{};
        if (XGetClassHint(display_, window, &hint)) {
            if (hint.res_name) out.wm_instance = hint.res_name;
            if (hint.res_class) out.wm_class = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        // A window destroyed while it was read answers errors; it counts as gone.
        XSync(display_, False);
        if (x11::take_error()) return std::nullopt;
        return out;
    }

    std::vector<WindowId> stacking_top_first() override {
        std::vector<WindowId> out;
        auto property =
            x11::read_property(display_, root(), atoms().net_client_list_stacking, XA_WINDOW);
        if (!property) return out;
        // The property lists the windows bottom to top.
        for (auto it = property->items.rbegin(); it != property->items.rend(); ++it)
            out.push_back(static_cast<WindowId>(*it));
        return out;
    }

    std::optional<std::string> executable_of(int pid) override {
        if (pid <= 0) return std::nullopt;
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec || exe.empty()) return std::nullopt;
        std::string path = exe.string();
        // The kernel marks an executable replaced on disk since the start (an update).
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        return path;
    }

    std::optional<std::string> display_name_of(const std::string& executable,
                                               const WindowFacts& facts) override {
        if (!names_read_at_ || Clock::now() - *names_read_at_ > kNamesKeptFor) {
            names_.clear();
            names_read_at_ = Clock::now();
        }
        std::string key = executable + '\n' + facts.wm_instance + '\n' + facts.wm_class;
        if (auto it = names_.find(key); it != names_.end()) return it->second;
        std::optional<std::string> name;
        auto entries = desktop_entries();
        if (auto entry = entry_for_program(*entries, executable, facts.wm_instance, facts.wm_class);
            entry && !entry->name.empty())
            name = entry->name;
        else if (!facts.wm_class.empty())
            name = facts.wm_class;  // the program's own class name, "Firefox", "XTerm"
        names_.emplace(std::move(key), name);
        return name;
    }

  private:
    Window root() const { return DefaultRootWindow(display_); }
    const x11::Atoms& atoms() const { return x11::atoms(display_); }

    bool hidden(Window window) {
        auto state = x11::read_property(display_, window, atoms().net_wm_state, XA_ATOM);
        if (!state) return false;
        for (long item : state->items)
            if (static_cast<Atom>(item) == atoms().net_wm_state_hidden) return true;
        return false;
    }

    Display* display_;
    std::map<std::string, std::optional<std::string>> names_;
    std::optional<Clock::time_point> names_read_at_;
};

thread_local std::unique_ptr<X11DesktopWindows> t_desktop;
thread_local Display* t_desktop_display = nullptr;

}  // namespace

DesktopWindows* this_thread_desktop() {
    Display* display = x11::this_thread_display();
    if (!display) {
        t_desktop.reset();
        return nullptr;
    }
    if (!t_desktop || t_desktop_display != display) {
        t_desktop = std::make_unique<X11DesktopWindows>(display);
        t_desktop_display = display;
    }
    return t_desktop.get();
}

}  // namespace kv::platform
