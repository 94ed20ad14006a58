#include "platform/path_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kv::platform {
namespace {

std::string_view kind_name(mode_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
    return "special file";
}

}  // namespace

Status check_caller_path(const std::filesystem::path& path, PathKind kind) {
    const std::string shown = path.string();
    if (path.empty()) return fail("no path was given");
    const int fd = ::open(path.c_str(), O_PATH | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fail(fmt::format("there is nothing at {}", shown));
        return fail(fmt::format("{} cannot be opened: {}", shown, std::strerror(error)));
    }
    struct stat info {};
    const int got = ::fstat(fd, &info);
    const int error = errno;
    ::close(fd);
    if (got != 0) return fail(fmt::format("{} cannot be read: {}", shown, std::strerror(error)));
    const bool wanted = kind == PathKind::File ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
    if (wanted) return ok();
    const std::string_view asked = kind == PathKind::File ? "file" : "folder";
    return fail(fmt::format("{} is a {}, not a {}", shown, kind_name(info.st_mode), asked));
}

}  // namespace kv::platform
