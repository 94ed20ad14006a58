// Global shortcuts as passive key grabs on the X root window, on GDK's own X connection.
// Each accelerator is grabbed with every combination of the lock modifiers (Caps Lock, Num
// Lock, Scroll Lock) so that it works whatever their state, and its presses and releases are
// told apart: a press that repeats while the key is held is not reported again (the server's
// detectable auto-repeat keeps releases from being faked in between).
//
// A grab that another X client already holds is refused (the server answers BadAccess) and
// nothing of it is kept. GTK thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/host/host.h"

namespace kv::shell::desktop {

class X11KeyGrabs {
  public:
    X11KeyGrabs();
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    // Fails with the parser's cause, "there is no key for {} on this keyboard",
    // "{} is already registered" or "{} is held by another program".
    Status grab(std::string_view accelerator, Host::ShortcutHandler handler);
    Status release(std::string_view accelerator);
    void release_all();

    // Called by the event filter with each X event; true when it was one of ours.
    bool handle_x_event(const void* xevent);

    // The X server time of the shortcut whose handler runs now; 0 outside a handler. A window
    // that a shortcut brings up is presented with it, so that the window manager counts it as
    // the user's own request and gives the window the focus.
    [[nodiscard]] unsigned long handled_event_time() const { return handled_time_; }

    struct Grab;

  private:
    std::map<std::string, std::unique_ptr<Grab>, std::less<>> grabs_;
    bool filtering_ = false;
    unsigned long handled_time_ = 0;
};

}  // namespace kv::shell::desktop
