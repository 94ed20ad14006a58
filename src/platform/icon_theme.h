// Programs as the desktop knows them: the desktop entries (".desktop" files) of the XDG data
// folders with each program's name and icon, and the icon theme in which those icons lie.
// Capture names programs after their entries and shows their icons beside activities.
//
// Linux only (platform/linux/icon_theme_linux.cpp). The entries are read once and again
// every ten minutes into a process-wide list behind its own lock; any thread may call these.
// The environment (XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME, HOME) is read when the list
// is (re)built.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::platform {

struct DesktopEntry {
    std::string id;                // the file name without ".desktop": "org.gnome.Terminal"
    std::string name;              // Name=, the untranslated one
    std::string icon;              // Icon=: a theme icon's name or an absolute path
    std::string program;           // the program Exec= starts, as written (a path or a name)
    std::string startup_wm_class;  // StartupWMClass=
    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// One entry file's text; none when it is no application or is hidden (Hidden=true).
[[nodiscard]] std::optional<DesktopEntry> parse_desktop_entry(std::string_view text,
                                                              std::string id);

// $XDG_DATA_HOME (else ~/.local/share), then each folder of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
[[nodiscard]] std::vector<std::filesystem::path> xdg_data_dirs();

// Every application entry: the first file of each id wins, in the order of xdg_data_dirs.
[[nodiscard]] std::shared_ptr<const std::vector<DesktopEntry>> desktop_entries();
// The next `desktop_entries()` reads the folders again.
void forget_desktop_entries();

// The entry of a running program: the one whose StartupWMClass is the window's WM_CLASS
// class or instance, else whose id is one of them, else whose Exec program has the
// executable's file name (ASCII case ignored throughout).
[[nodiscard]] std::optional<DesktopEntry> entry_for_program(std::span<const DesktopEntry> entries,
                                                            std::string_view executable,
                                                            std::string_view wm_instance,
                                                            std::string_view wm_class);
// The entry of a program known only by its shown name: Name, else id, else the Exec
// program's file name equal to it (ASCII case ignored).
[[nodiscard]] std::optional<DesktopEntry> entry_named(std::span<const DesktopEntry> entries,
                                                      std::string_view app_name);

// The file of a theme icon (an absolute Icon= path is taken as it is when it exists): the
// user's GTK icon theme, then Adwaita, then hicolor, in sizes near `size`, then the pixmaps
// folders. PNG and SVG files only.
[[nodiscard]] std::optional<std::filesystem::path> find_icon_file(std::string_view icon, int size);

// An icon file as a small picture: a PNG scaled down (never up) so that neither side exceeds
// `max_side`, written again as PNG; an SVG as it is (at most 256 KiB). Fails with the reason.
[[nodiscard]] Result<std::string> icon_picture(const std::filesystem::path& file, int max_side);

}  // namespace kv::platform
