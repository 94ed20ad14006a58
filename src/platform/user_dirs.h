// The user's well-known folders (Desktop, Documents, Downloads ...) as the XDG user
// directories name them: the environment variable XDG_{NAME}_DIR, else the entry of
// "user-dirs.dirs" in the configuration folder ($XDG_CONFIG_HOME, else ~/.config), read as
// `xdg-user-dir` reads it. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kv::platform {

// `name` is the upper-case key: "DESKTOP", "DOCUMENTS", "DOWNLOAD", ... A folder that is set
// to the home folder itself counts as not set (that is how the user switches one off). Fails
// with "cannot find your {name} folder: ..." when none is set.
[[nodiscard]] Result<std::filesystem::path> user_dir(std::string_view name);

}  // namespace kv::platform
