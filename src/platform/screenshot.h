// A picture of the whole screen, as the screenshot helper program takes it (tools/kovalune-shot):
// the screen scaled down to a given width and written as a JPEG file. The program itself never
// calls this; it starts the helper as a child process with a time-out (shots/shots.h), so a
// hanging display cannot stop capture.
//
// Linux: the root window of the X display (platform/linux/x11_screenshot.cpp), read over the
// calling thread's connection.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace kv::platform {

// Whether the screen can be read at all (X11 asks no permission: a reachable display is enough).
[[nodiscard]] bool screen_readable();

// Writes the screen, scaled down (never up) to at most `max_width` pixels wide, as a JPEG file
// at `out`: written beside it first, then moved over it. Fails with the reason.
[[nodiscard]] Status write_screen_jpeg(const std::filesystem::path& out, int max_width);

}  // namespace kv::platform
