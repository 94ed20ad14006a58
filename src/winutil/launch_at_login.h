// Starting the program at login: the XDG autostart entry "kovalune.desktop" in the folder
// "autostart" of the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config). The entry
// runs the full path of the installed program when there is one (platform/install_layout.h),
// else of the running executable. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "winutil/desktop_entry.h"

namespace kv::winutil {

// The entry's path; fails with "could not open the startup list (...)" when neither
// XDG_CONFIG_HOME nor HOME names an absolute folder.
[[nodiscard]] Result<std::filesystem::path> autostart_entry_path();

// True when the entry exists, runs something, and is not hidden (Hidden=true).
[[nodiscard]] bool launch_at_login_enabled();

// Adds the entry (true) or removes it (false) and answers the new state. Removing an entry
// that is not there succeeds. Fails with "could not add Kovalune to startup ({})" or "could
// not remove Kovalune from startup ({})" and the system's reason, or with the system's reason
// when the program's own path is unknown.
[[nodiscard]] Result<bool> set_launch_at_login(bool enabled);

// The entry's text for an executable; fails for a path that a desktop entry cannot hold (a
// line break or another control character).
[[nodiscard]] Result<std::string> autostart_entry_text(std::string_view executable);

}  // namespace kv::winutil
