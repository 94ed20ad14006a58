#include "lib/pill_layout.h"

namespace kv::lib {

std::optional<std::string> apply_pill_layout_version(uint32_t version,
                                                     std::string_view notch_position) {
    if (version >= kPillLayoutVersion) return std::nullopt;
    return notch_position == "menubar" ? "menubar" : "top-center";
}

}  // namespace kv::lib
