// One line on where a window is, for the log and the diagnostics bundle. Any thread; the host
// answers from its own loop.
#pragma once

#include <string>
#include <string_view>

#include "shell/host/host.h"

namespace kv::state {

// "{label} at {x},{y} {width}x{height}": the outer position and size in physical pixels, "?"
// for a part that cannot be read.
[[nodiscard]] std::string window_geometry_text(shell::Host& host, std::string_view label);

}  // namespace kv::state
