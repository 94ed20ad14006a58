// Xlib and GDK's X11 parts, without the macros of Xlib that clash with the program's own names
// (Xlib defines `Status` and `Bool` as macros; the program's `kv::Status` must stay a type).
// Include this instead of <X11/Xlib.h> or <gdk/gdkx.h>.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#undef Status
#undef Bool
