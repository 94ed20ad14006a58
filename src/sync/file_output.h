// Writing files through plain descriptors, for the update's download and unpacking: a write of
// all bytes (interrupted writes resumed) whose error names what was written. Any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kv::sync {

// Writes every byte; the error names `what` and the system's reason.
[[nodiscard]] Status write_all(int fd, const char* data, size_t size, std::string_view what);

}  // namespace kv::sync
