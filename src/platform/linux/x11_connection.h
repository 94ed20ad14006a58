// The calling thread's own connection to the X display, for the Linux window-system layers
// (the windows in front, idle time, the clipboard). Xlib connections are not shared between
// threads: each thread that asks gets one of its own, opened on first use and kept for the
// thread's life, so every X call runs on the thread that owns its connection.
//
// Xlib's default handlers end the process on a protocol error (a window that vanished between
// two calls) and on a lost connection. Opening the first connection installs handlers that
// note the error instead; a lost connection is dropped and opened again later.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro, which would replace kv::Status wherever both are
// seen. Files that need more X headers include them before this one.
#undef Status

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform::x11 {

// The connection of the calling thread; nullptr when there is no display (DISPLAY unset, the
// server not answering). A failed open is tried again at most every 10 seconds.
[[nodiscard]] Display* this_thread_display();

// Interned once per connection: the names the layers ask about.
struct Atoms {
    Atom net_active_window = None;
    Atom net_client_list_stacking = None;
    Atom net_wm_name = None;
    Atom net_wm_pid = None;
    Atom net_wm_state = None;
    Atom net_wm_state_hidden = None;
    Atom utf8_string = None;
    Atom clipboard = None;
    Atom targets = None;
    Atom incr = None;
    Atom kv_selection = None;  // the property the clipboard reader receives into
};
[[nodiscard]] const Atoms& atoms(Display* display);

// Clears the error noted for this thread and answers whether a protocol error came in since
// the last call; callers sync first when they need every reply in.
[[nodiscard]] bool take_error();

// One property of a window as Xlib returns it: its type, its format (8, 16 or 32) and the
// items. 32-bit items come as `long` on the wire of Xlib, whatever the platform.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<long> items;           // format 32
};
[[nodiscard]] std::optional<Property> read_property(Display* display, Window window, Atom name,
                                                    Atom type = AnyPropertyType);
// The text of a title-like property: UTF8_STRING as is, STRING (Latin-1) converted to UTF-8.
[[nodiscard]] std::optional<std::string> read_text_property(Display* display, Window window,
                                                            Atom name);
// A Latin-1 text as UTF-8.
[[nodiscard]] std::string latin1_to_utf8(const std::vector<unsigned char>& bytes);

}  // namespace kv::platform::x11
