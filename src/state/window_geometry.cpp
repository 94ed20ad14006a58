#include "state/window_geometry.h"

#include <fmt/format.h>

namespace kv::state {

std::string window_geometry_text(shell::Host& host, std::string_view label) {
    auto position = host.outer_position(label);
    auto size = host.outer_size(label);
    return fmt::format("{} at {} {}", label,
                       position ? fmt::format("{},{}", position->x, position->y) : std::string("?"),
                       size ? fmt::format("{}x{}", size->width, size->height) : std::string("?"));
}

}  // namespace kv::state
