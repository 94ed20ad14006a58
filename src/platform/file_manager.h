// The desktop's file manager over D-Bus (org.freedesktop.FileManager1, which Nautilus,
// Dolphin, Nemo, Caja and Thunar answer): shows files selected in their folders. A fresh
// connection to the session bus is made for each call, so the bus address in the environment
// at that moment counts. Any thread; blocks for at most `timeout`.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/result.h"

namespace kv::platform {

// Fails when there is no session bus or no file manager answers (the caller then opens the
// folder instead).
[[nodiscard]] Status show_in_file_manager(const std::filesystem::path& absolute_path,
                                          std::chrono::milliseconds timeout);

}  // namespace kv::platform
