// The computer's name as the device label of an organisation join: the host name, with
// anything that is not UTF-8 replaced, white space trimmed and at most 80 characters kept.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::winutil {

// None when the name cannot be read or is empty after trimming.
[[nodiscard]] std::optional<std::string> computer_name();

// The rule above applied to a name as the system gave it.
[[nodiscard]] std::optional<std::string> device_label(std::string_view raw_name);

}  // namespace kv::winutil
