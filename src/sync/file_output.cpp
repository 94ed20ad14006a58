#include "sync/file_output.h"

#include <fmt/format.h>

#include "platform/path_check.h"

namespace kv::sync {

Status write_all(int fd, const char* data, size_t size, std::string_view what) {
    if (Status written = platform::write_all(fd, std::string_view(data, size)); !written)
        return fail(fmt::format("cannot write {}: {}", what, written.error()));
    return ok();
}

}  // namespace kv::sync
