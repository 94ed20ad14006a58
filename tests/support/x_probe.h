// A second X client for the display tests: it looks at the program's windows from outside, as
// the window manager and other programs see them (titles, sizes, size hints, map state, the
// place on the screen, focus), holds key grabs of its own, and drives the pointer and the
// keyboard through xdotool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "shell/desktop/x11_include.h"

namespace kv::testing {

// Errors on a probe's own connection (a window that went away while it looked) are not
// fatal; errors on other connections go on to the handler that was there before (GDK's, when
// the desktop host runs in this process, whose error traps depend on it).
inline std::vector<Display*>& probe_displays() {
    static std::vector<Display*> displays;
    return displays;
}
inline XErrorHandler& earlier_error_handler() {
    static XErrorHandler earlier = nullptr;
    return earlier;
}
inline int probe_error_handler(Display* display, XErrorEvent* error) {
    for (Display* d : probe_displays())
        if (d == display) return 0;
    XErrorHandler earlier = earlier_error_handler();
    return earlier ? earlier(display, error) : 0;
}

class XProbe {
  public:
    XProbe() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        probe_displays().push_back(display_);
        XErrorHandler current = XSetErrorHandler(probe_error_handler);
        if (current != probe_error_handler) earlier_error_handler() = current;
    }
    ~XProbe() {
        if (!display_) return;
        std::erase(probe_displays(), display_);
        XCloseDisplay(display_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    [[nodiscard]] bool open() const { return display_ != nullptr; }
    [[nodiscard]] Display* display() const { return display_; }

    std::string title(::Window w) {
        Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, w, name, 0, 1024, False, utf8, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return out;
    }

    struct Box {
        int x = 0, y = 0;
        unsigned width = 0, height = 0;
    };
    // The client window's size and its place on the root window.
    Box box(::Window w) {
        Box b;
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned border = 0, depth = 0;
        XGetGeometry(display_, w, &root, &x, &y, &b.width, &b.height, &border, &depth);
        XTranslateCoordinates(display_, w, root, 0, 0, &b.x, &b.y, &child);
        return b;
    }

    std::optional<std::pair<int, int>> min_size(::Window w) {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize))
            return std::nullopt;
        return std::pair{hints.min_width, hints.min_height};
    }

    // The window manager's active window (_NET_ACTIVE_WINDOW), 0 for none.
    ::Window active_window() {
        Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window w = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (count == 1) w = *reinterpret_cast<::Window*>(data);
            XFree(data);
        }
        return w;
    }

    bool viewable(::Window w) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, w, &attributes);
        return attributes.map_state == IsViewable;
    }

    // Asks the window manager's way to close the window (the title bar's close button).
    void ask_to_close(::Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Holds a key combination the way another program's shortcut would.
    bool grab(KeySym sym, unsigned modifiers) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        return code != 0;
    }

    // Whether a client holds the selection `name` (a manager of the screen's: "_NET_WM_CM_S0"
    // for a compositing manager, "_NET_SYSTEM_TRAY_S0" for an X tray).
    bool selection_held(const char* name) {
        return XGetSelectionOwner(display_, XInternAtom(display_, name, False)) != None;
    }
    bool composited() { return selection_held("_NET_WM_CM_S0"); }

    // The colours (0xRRGGBB) of the screen as it shows, row by row: what the root window holds,
    // which is what a compositing manager painted when one runs.
    std::vector<uint32_t> screen_pixels(int x, int y, unsigned width, unsigned height) {
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height,
                                  AllPlanes, ZPixmap);
        if (!image) return pixels;
        pixels.reserve(size_t(width) * height);
        for (unsigned row = 0; row < height; ++row)
            for (unsigned column = 0; column < width; ++column)
                pixels.push_back(static_cast<uint32_t>(
                    XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) & 0xffffff));
        XDestroyImage(image);
        return pixels;
    }

    // Names of the top-level windows (as X knows them, mapped or not) of any client.
    std::vector<std::string> all_titles() {
        std::vector<std::string> titles;
        collect(DefaultRootWindow(display_), titles, 0);
        return titles;
    }

    // The first top-level window (of any client) with this title, mapped or not.
    std::optional<::Window> find_titled(std::string_view wanted) {
        return find(DefaultRootWindow(display_), wanted, 0);
    }

  private:
    std::optional<::Window> find(::Window w, std::string_view wanted, int depth) {
        if (depth > 3) return std::nullopt;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return std::nullopt;
        std::optional<::Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (title(children[i]) == wanted)
                found = children[i];
            else
                found = find(children[i], wanted, depth + 1);
        }
        if (children) XFree(children);
        return found;
    }

    void collect(::Window w, std::vector<std::string>& titles, int depth) {
        if (depth > 3) return;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            std::string t = title(children[i]);
            if (!t.empty()) titles.push_back(t);
            collect(children[i], titles, depth + 1);
        }
        if (children) XFree(children);
    }

    Display* display_;
};

// Runs xdotool with these arguments; true when it ended with 0.
inline bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = platform::run_child(argv, std::chrono::seconds(10));
    return ran && ran->status == 0;
}

// Waits until `done` holds, checking every 20 ms; false when `timeout` passes first.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kv::testing
