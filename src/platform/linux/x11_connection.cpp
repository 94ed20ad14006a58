#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "base/utf8_lossy.h"

namespace kv::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReopenAfter = std::chrono::seconds(10);

// Per thread: the connection, whether it died, when an open last failed, the last error.
struct ThreadConnection {
    Display* display = nullptr;
    bool lost = false;
    std::optional<Clock::time_point> failed_at;
    Atoms atoms;
    ~ThreadConnection() {
        // A lost connection is left alone: closing it would talk to a dead socket.
        if (display && !lost) XCloseDisplay(display);
    }
};
thread_local ThreadConnection t_connection;
thread_local bool t_error = false;

// The handlers that were in place before ours (a GTK host installs its own): errors on
// connections that are not ours go to them.
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;

bool is_ours(Display* display) {
    return display != nullptr && display == t_connection.display;
}

// Protocol errors arrive on the thread that reads the reply, which owns the connection.
int note_error(Display* display, XErrorEvent* event) {
    if (!is_ours(display) && g_previous_error) return g_previous_error(display, event);
    t_error = true;
    return 0;
}

// Called before the exit handler; returning lets the exit handler decide.
int note_io_error(Display* display) {
    if (!is_ours(display) && g_previous_io_error) return g_previous_io_error(display);
    return 0;
}

// Replaces Xlib's exit(): the connection is marked dead and opened afresh later.
void connection_lost(Display*, void*) {
    t_connection.lost = true;
}

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libX11 1.8 makes every connection thread-safe by itself (no XInitThreads needed).
        g_previous_error = XSetErrorHandler(note_error);
        g_previous_io_error = XSetIOErrorHandler(note_io_error);
    });
}

Atoms intern_atoms(Display* display) {
    const char* names[] = {"_NET_ACTIVE_WINDOW",
                           "_NET_CLIENT_LIST_STACKING",
                           "_NET_WM_NAME",
                           "_NET_WM_PID",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "UTF8_STRING",
                           "CLIPBOARD",
                           "TARGETS",
                           "INCR",
                           "KOVALUNE_SELECTION"};
    Atom out[std::size(names)] = {};
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False,
                 out);
    return Atoms{out[0], out[1], out[2], out[3], out[4], out[5],
                 out[6], out[7], out[8], out[9], out[10]};
}

}  // namespace

Display* this_thread_display() {
    ThreadConnection& c = t_connection;
    if (c.display && c.lost) c.display = nullptr;  // leaked on purpose, see ~ThreadConnection
    if (c.display) return c.display;
    if (c.failed_at && Clock::now() - *c.failed_at < kReopenAfter) return nullptr;
    install_handlers_once();
    c.lost = false;
    c.display = XOpenDisplay(nullptr);
    if (!c.display) {
        c.failed_at = Clock::now();
        return nullptr;
    }
    c.failed_at.reset();
    XSetIOErrorExitHandler(c.display, connection_lost, nullptr);
    c.atoms = intern_atoms(c.display);
    return c.display;
}

const Atoms& atoms(Display*) {
    return t_connection.atoms;
}

bool take_error() {
    return std::exchange(t_error, false);
}

std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type) {
    Property out;
    long offset = 0;  // in 32-bit units
    for (;;) {
        Atom actual_type = None;
        int actual_format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Read in pieces of 64 KiB so that a huge property does not come in one reply.
        int status = XGetWindowProperty(display, window, name, offset, 16384, False, type,
                                        &actual_type, &actual_format, &count, &after, &data);
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        if (status != Success || actual_type == None) return std::nullopt;
        out.type = actual_type;
        out.format = actual_format;
        if (actual_format == 8) {
            out.bytes.insert(out.bytes.end(), data, data + count);
            offset += static_cast<long>(count / 4);
        } else if (actual_format == 32) {
            auto* items = reinterpret_cast<long*>(data);
            out.items.insert(out.items.end(), items, items + count);
            offset += static_cast<long>(count);
        } else if (actual_format == 16) {
            offset += static_cast<long>(count / 2);
        }
        // A piece that is not a whole number of 32-bit units ends the property.
        if (after == 0 || (actual_format == 8 && count % 4 != 0)) break;
    }
    return out;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> read_text_property(Display* display, Window window, Atom name) {
    auto property = read_property(display, window, name);
    if (!property || property->format != 8) return std::nullopt;
    const Atoms& a = atoms(display);
    if (property->type == a.utf8_string)
        return std::string(property->bytes.begin(), property->bytes.end());
    if (property->type == XA_STRING) {
        // STRING is Latin-1, but some tools (xdotool among them) put UTF-8 bytes there; text
        // that reads as UTF-8 is taken as such (Latin-1 text rarely does).
        std::string raw(property->bytes.begin(), property->bytes.end());
        return base::is_valid_utf8(raw) ? raw : latin1_to_utf8(property->bytes);
    }
    return std::nullopt;  // COMPOUND_TEXT and the like: the window also sets _NET_WM_NAME
}

}  // namespace kv::platform::x11
