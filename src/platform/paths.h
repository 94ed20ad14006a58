// Where the program keeps its files on this machine. Safe from any thread.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace kv::platform {

inline constexpr const char* kAppIdentifier = "com.kovalune.desktop";

// $XDG_DATA_HOME/com.kovalune.desktop, else ~/.local/share/com.kovalune.desktop.
// Fails when neither XDG_DATA_HOME nor HOME is set to an absolute path.
[[nodiscard]] Result<std::filesystem::path> data_dir();

}  // namespace kv::platform
