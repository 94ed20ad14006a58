// The log target of the model runtime's records.
#pragma once

#include <string_view>

namespace kv::runtime {

inline constexpr std::string_view kLog = "kovalune_desktop_lib::runtime";

}  // namespace kv::runtime
