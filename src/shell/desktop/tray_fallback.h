// The tray indicator of the desktop host: libayatana-appindicator's indicator, whose stand-in on
// a desktop without a StatusNotifierItem host (an older X tray, as trayer or stalonetray keep)
// is a GtkStatusIcon of our own making.
//
// The library's own stand-in names its status icon (gtk_status_icon_set_name) right after making
// it, while the icon is shown and its tray is taking it in: GTK then makes the icon's window
// anew, the tray maps the new one itself, and GDK thaws updates of a window that were never
// frozen ("Gdk-CRITICAL **: gdk_window_thaw_toplevel_updates: assertion ... failed", at every
// start). Ours is never renamed (its window keeps the program's own class), so its one window
// is shown by GTK and taken in by the tray once.
//
// GTK thread only.
#pragma once

#include <string>

typedef struct _AppIndicator AppIndicator;

namespace kv::shell::desktop {

// An indicator with this id whose icon is the picture `icon_name`.png in `icon_dir`.
[[nodiscard]] AppIndicator* new_tray_indicator(const std::string& id, const std::string& icon_name,
                                               const std::string& icon_dir);

}  // namespace kv::shell::desktop
