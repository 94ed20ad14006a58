// The pill layout's version: Settings written before layout 3 keep a pill position that the
// current placement does not know, so start-up moves them forward once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr uint32_t kPillLayoutVersion = 3;

// The new `notchPosition` for Settings of layout `version`, or none when the layout is
// current: "menubar" stays "menubar", anything else becomes "top-center".
[[nodiscard]] std::optional<std::string> apply_pill_layout_version(uint32_t version,
                                                                   std::string_view notch_position);

}  // namespace kv::app
