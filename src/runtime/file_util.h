// Small file helpers of the model runtime. Safe from any thread for different paths.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kv::runtime {

// Writes `content` to `path` + ".tmp" and renames that over `path`, so a reader finds either
// the old or the new whole file. When any step fails the temporary is removed again. The error
// is the system's description.
[[nodiscard]] Status replace_file(const std::filesystem::path& path, std::string_view content);

// The path with `suffix` appended to its file name, in the same folder.
[[nodiscard]] std::filesystem::path sibling_with_suffix(const std::filesystem::path& path,
                                                        std::string_view suffix);

// The system's description of the last error (errno), with its kind (base/result.h).
[[nodiscard]] Error last_os_error();

}  // namespace kv::runtime
