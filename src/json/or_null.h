// An optional value as JSON: the value, or null when it is absent. The records that answer
// the front end write their optional fields with it. Header only; any thread.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace kv::json {

template <class T>
[[nodiscard]] nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace kv::json
