#include "runtime/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8_lossy.h"

namespace kv::runtime {

Error last_os_error() {
    return system_error(errno);
}

std::filesystem::path sibling_with_suffix(const std::filesystem::path& path,
                                          std::string_view suffix) {
    std::string name = base::utf8_lossy(path.filename().string());
    name.append(suffix);
    return path.parent_path() / name;
}

Status replace_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = sibling_with_suffix(path, ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_os_error());
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error error = last_os_error();
            ::close(fd);
            return fail(error);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        Error error = last_os_error();
        ::close(fd);
        return fail(error);
    }
    if (::close(fd) != 0) return fail(last_os_error());
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_os_error());
    return ok();
}

}  // namespace kv::runtime
