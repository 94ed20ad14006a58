// Writing files through plain descriptors, for the update's download and unpacking: a
// descriptor closed when it goes out of scope, and a write of all bytes (interrupted writes
// resumed). Any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kv::sync {

struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
};

// Writes every byte; the error names `what` and the system's reason.
[[nodiscard]] Status write_all(int fd, const char* data, size_t size, std::string_view what);

}  // namespace kv::sync
