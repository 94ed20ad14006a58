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
    // A write that fails half way (a full disk) must not leave its half behind: the content
    // is the user's (an answer, the settings in a diagnostics text) and no later write of
    // another name would ever replace it.
    auto give_up = [&](bool close_it) {
        Error error = last_os_error();
        if (close_it) ::close(fd);
        ::unlink(temporary.c_str());
        return fail(error);
    };
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(true);
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return give_up(true);
    if (::close(fd) != 0) return give_up(false);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(false);
    return ok();
}

}  // namespace kv::runtime
