#include "app/pill_layout.h"

namespace kv::app {

std::optional<std::string> apply_pill_layout_version(uint32_t version,
                                                     std::string_view notch_position) {
    if (version >= kPillLayoutVersion) return std::nullopt;
    return notch_position == "menubar" ? "menubar" : "top-center";
}

}  // namespace kv::app
