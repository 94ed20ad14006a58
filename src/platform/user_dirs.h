// The user's well-known folders (Desktop, Documents, Downloads ...) as the XDG user
// directories name them: the environment variable XDG_{NAME}_DIR, else the entry of
// "user-dirs.dirs" in the configuration folder ($XDG_CONFIG_HOME, else ~/.config), read as
// `xdg-user-dir` reads it. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kv::platform {

// `name` is the upper-case key: "DESKTOP", "DOCUMENTS", "DOWNLOAD", ... A folder that is set
// to the home folder itself counts as not set (that is how the user switches one off). Fails
// with "cannot find your {name} folder: ..." when none is set.
[[nodiscard]] Result<std::filesystem::path> user_dir(std::string_view name);

// The folder `name`, else the home folder's `fallback` ("Desktop", "Downloads"), as
// `xdg-user-dir` answers when the user directories do not set it; none without HOME.
[[nodiscard]] std::optional<std::filesystem::path> user_dir_or_home(std::string_view name,
                                                                    std::string_view fallback);

}  // namespace kv::platform
