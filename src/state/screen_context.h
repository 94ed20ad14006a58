// The text of the window in front as it was read when the overlay was last shown, for
// questions about the screen. Written only by the overlay; held in `AppState` (its
// `screen_context`, behind its own lock; none at start).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::state {

struct ScreenContext {
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
    std::string text;     // cleaned lines, not trimmed
    int64_t read_at = 0;  // ms since 1970
};

}  // namespace kv::state
