// One reading of the window in front, as capture takes it. `AppState` keeps the last one
// (its `observation`, behind its own lock; none at start).
#pragma once

#include <optional>
#include <string>

namespace kv::capture {

struct Observation {
    std::string app_name;
    std::string window_title;
    std::optional<std::string> app_id;
    std::optional<std::string> app_path;
    std::optional<std::string> url;
    std::optional<std::string> text;
};

}  // namespace kv::capture
