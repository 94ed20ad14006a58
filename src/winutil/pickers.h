// The native file and folder pickers and the microphone warning, as the commands ask for
// them. The host shows them (a GTK dialog on the desktop; the headless host answers as if
// cancelled). Each blocks the calling thread, which must not be the main thread, until the
// user answers; none (or the empty list) means cancelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host/host.h"

namespace kv::winutil {

[[nodiscard]] std::optional<std::string> pick_backup_file(shell::Host& host, std::string_view title,
                                                          const shell::FileFilter& filter);
[[nodiscard]] std::vector<std::string> pick_scans(shell::Host& host, std::string_view title,
                                                  const shell::FileFilter& filter);
[[nodiscard]] std::optional<std::string> pick_index_folder(shell::Host& host,
                                                           std::string_view title);

inline constexpr std::string_view kMicrophoneCaption = "Kovalune cannot hear you";
inline constexpr std::string_view kMicrophoneText =
    "Kovalune needs the microphone to write down what you say.\n\n"
    "Open Settings and allow the microphone for Kovalune, then try again.";

// True when the user answers Yes.
[[nodiscard]] bool microphone_denied_box(shell::Host& host);

}  // namespace kv::winutil
