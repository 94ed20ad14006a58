// The desktop's top-level windows as the window system reports them: which one is active,
// how each is titled, which process shows it, how they are stacked; and the two facts of a
// process that capture needs (its executable, the name the desktop gives the program).
//
// On Linux (platform/linux/x11_desktop_windows.cpp) the window manager's EWMH properties on
// X11 answer: _NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING, _NET_WM_NAME (WM_NAME when a
// window has no UTF-8 name), _NET_WM_PID, WM_CLASS; the executable is /proc/PID/exe and the
// program's name comes from its desktop entry. `ScriptedDesktop` stands in for it in tests.
//
// Threads: one `DesktopWindows` speaks over one display connection and belongs to the thread
// that got it from `this_thread_desktop()`; every thread has its own. No lock is taken here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

using WindowId = uint64_t;

struct WindowFacts {
    WindowFacts() = default;
    WindowFacts(int pid, std::string title, bool viewable = true)
        : pid(pid), title(std::move(title)), viewable(viewable) {}

    int pid = 0;              // 0: the window names no process
    std::string title;        // as the window sets it; empty when it sets none
    std::string wm_instance;  // WM_CLASS: instance and class names; empty when unset
    std::string wm_class;
    bool viewable = true;  // mapped, and not hidden (minimised) by the window manager
};

class DesktopWindows {
  public:
    virtual ~DesktopWindows() = default;
    // The window that has the focus; none when no window is active.
    [[nodiscard]] virtual std::optional<WindowId> active_window() = 0;
    // None when the window is gone.
    [[nodiscard]] virtual std::optional<WindowFacts> facts(WindowId window) = 0;
    // The managed top-level windows, topmost first.
    [[nodiscard]] virtual std::vector<WindowId> stacking_top_first() = 0;
    // The full path of the process's executable; none when the process cannot be looked at
    // (gone, another user's).
    [[nodiscard]] virtual std::optional<std::string> executable_of(int pid) = 0;
    // The program's name as the desktop shows it (its desktop entry's Name); none when the
    // desktop does not name it.
    [[nodiscard]] virtual std::optional<std::string> display_name_of(const std::string& executable,
                                                                     const WindowFacts& facts) = 0;
};

// The calling thread's own connection to the desktop; nullptr when there is no display.
[[nodiscard]] DesktopWindows* this_thread_desktop();

// Test double: windows and processes as a test lays them out.
class ScriptedDesktop final : public DesktopWindows {
  public:
    std::optional<WindowId> active;
    std::map<WindowId, WindowFacts> windows;
    std::vector<WindowId> stacking;  // topmost first
    std::map<int, std::string> executables;
    std::map<std::string, std::string> display_names;  // by executable

    [[nodiscard]] std::optional<WindowId> active_window() override { return active; }
    [[nodiscard]] std::optional<WindowFacts> facts(WindowId window) override {
        auto it = windows.find(window);
        if (it == windows.end()) return std::nullopt;
        return it->second;
    }
    [[nodiscard]] std::vector<WindowId> stacking_top_first() override { return stacking; }
    [[nodiscard]] std::optional<std::string> executable_of(int pid) override {
        auto it = executables.find(pid);
        if (it == executables.end()) return std::nullopt;
        return it->second;
    }
    [[nodiscard]] std::optional<std::string> display_name_of(const std::string& executable,
                                                             const WindowFacts&) override {
        auto it = display_names.find(executable);
        if (it == display_names.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace kv::platform
