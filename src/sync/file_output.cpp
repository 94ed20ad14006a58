#include "sync/file_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::sync {

OwnedFd::~OwnedFd() {
    if (fd >= 0) ::close(fd);
}

Status write_all(int fd, const char* data, size_t size, std::string_view what) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("cannot write {}: {}", what, std::strerror(errno)));
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
    return ok();
}

}  // namespace kv::sync
