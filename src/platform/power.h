// The computer's power source, as the system reports it. Stateless; safe from any thread.
#pragma once

#include <filesystem>

namespace kv::platform {

enum class AcLine { Offline, Online, Unknown };

// Reads the power supplies of `root` (the system's /sys/class/power_supply, or a test
// folder of the same shape). Online when a mains supply is online; Offline when mains
// supplies exist and none is online, or when there is none and a battery discharges;
// Unknown otherwise (a desktop that reports nothing, a folder that cannot be read).
[[nodiscard]] AcLine ac_line_status(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace kv::platform
