// Checking a path that a caller named (a command's argument, a picker's answer) before anything
// opens it. The path is opened with O_PATH | O_NONBLOCK, which never waits (not on a named pipe
// without a writer, not on a device) and reads nothing, and then looked at with fstat; only a
// regular file, or a folder where one is asked for, passes. The sentences name the path:
// "/tmp/x is a named pipe, not a file".
//
// Stateless; any thread; never blocks on what the path names.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace kv::platform {

enum class PathKind { File, Folder };

[[nodiscard]] Status check_caller_path(const std::filesystem::path& path, PathKind kind);

}  // namespace kv::platform
