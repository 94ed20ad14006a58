#include "platform/path_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// The longest chain of links followed before the kernel itself gives up (ELOOP).
constexpr int kLinkHops = 40;
constexpr int kMostNumbered = 999;

std::string_view kind_name(mode_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
    return "special file";
}

// File systems whose files are the kernel's windows on itself, not anyone's data.
std::optional<std::string_view> system_file_system(__fsword_t type) {
    switch (static_cast<unsigned long>(type)) {
        case PROC_SUPER_MAGIC:
            return "procfs";
        case SYSFS_MAGIC:
            return "sysfs";
        case DEBUGFS_MAGIC:
            return "debugfs";
        case TRACEFS_MAGIC:
            return "tracefs";
        case SECURITYFS_MAGIC:
            return "securityfs";
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return "cgroup";
        case DEVPTS_SUPER_MAGIC:
            return "devpts";
        case BPF_FS_MAGIC:
            return "bpf";
        case PSTOREFS_MAGIC:
            return "pstore";
        case EFIVARFS_MAGIC:
            return "efivarfs";
        case SELINUX_MAGIC:
            return "selinuxfs";
        case BINFMTFS_MAGIC:
            return "binfmt_misc";
        case NSFS_MAGIC:
            return "nsfs";
        case PIPEFS_MAGIC:
            return "pipefs";
        case SOCKFS_MAGIC:
            return "sockfs";
        case ANON_INODE_FS_MAGIC:
            return "anon_inodefs";
        case 0x62656570:
            return "configfs";
        case 0x65735543:
            return "fusectl";
        default:
            return std::nullopt;
    }
}

// The system file system that one of the links at the end of `path` lives in: /dev/stdout is
// an ordinary link, but it leads into /proc/self/fd, whose links reach whatever the process
// holds open. The file at the end of the chain is judged by its own descriptor.
std::optional<std::string_view> system_link_on_the_way(const fs::path& path) {
    fs::path at = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
        const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
        struct statfs where {};
        if (::statfs(folder.c_str(), &where) == 0)
            if (auto name = system_file_system(where.f_type)) return name;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
        if (length <= 0) return std::nullopt;
        const fs::path next(std::string(target, static_cast<size_t>(length)));
        at = next.is_absolute() ? next : folder / next;
    }
    return std::nullopt;
}

// The path opened with O_PATH (nothing read, nothing waited on) and judged; `info` is what
// fstat said of it.
Result<OpenFile> open_judged(const fs::path& path, PathKind kind, struct stat& info) {
    const std::string shown = path.string();
    if (path.empty()) return fail("no path was given");
    const int fd = ::open(path.c_str(), O_PATH | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fail(fmt::format("there is nothing at {}", shown));
        return fail(fmt::format("{} cannot be opened: {}", shown, std::strerror(error)));
    }
    OpenFile held(fd, 0);
    if (::fstat(fd, &info) != 0)
        return fail(fmt::format("{} cannot be read: {}", shown, std::strerror(errno)));
    const std::string_view asked = kind == PathKind::File ? "file" : "folder";
    const bool wanted = kind == PathKind::File ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
    if (!wanted)
        return fail(fmt::format("{} is a {}, not a {}", shown, kind_name(info.st_mode), asked));
    struct statfs where {};
    std::optional<std::string_view> system;
    if (::fstatfs(fd, &where) == 0) system = system_file_system(where.f_type);
    if (!system) system = system_link_on_the_way(path);
    if (system)
        return fail(fmt::format("{} is a system {} ({}), not a {}", shown, asked, *system, asked));
    return held;
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenFile::release() {
    return std::exchange(fd_, -1);
}

Status check_caller_path(const fs::path& path, PathKind kind) {
    struct stat info {};
    KV_TRY(open_judged(path, kind, info));
    return ok();
}

Result<OpenFile> open_caller_file(const fs::path& path, uint64_t largest,
                                  std::string_view too_large) {
    struct stat checked {};
    const OpenFile held = KV_TRY(open_judged(path, PathKind::File, checked));
    if (static_cast<uint64_t>(checked.st_size) > largest) return fail(std::string(too_large));
    // Opened again from the checked descriptor, so that what is read is what was judged, even
    // when the name was pointed elsewhere meanwhile; by name only where /proc is not mounted.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(fmt::format("/proc/self/fd/{}", held.fd()).c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), kFlags);
    if (fd < 0)
        return fail(fmt::format("{} cannot be opened: {}", path.string(), std::strerror(errno)));
    OpenFile file(fd, 0);
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return fail(fmt::format("{} cannot be read: {}", path.string(), std::strerror(errno)));
    if (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino)
        return fail(fmt::format("{} changed while it was opened", path.string()));
    if (static_cast<uint64_t>(now.st_size) > largest) return fail(std::string(too_large));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenFile(file.release(), static_cast<uint64_t>(now.st_size));
}

std::string numbered_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<NewFile> create_new_file(const fs::path& folder, std::string_view name, mode_t mode) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return fail(fmt::format("{} cannot be a file's name", name));
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(system_error(errno));
    const OpenFile held(dir, 0);
    for (int n = 1; n <= kMostNumbered; ++n) {
        const std::string candidate = numbered_name(name, n);
        // O_EXCL never opens what is there: not a file of the user's, not a named pipe, and
        // not a link, wherever it points (O_NOFOLLOW says so once more).
        const int fd = ::openat(
            dir, candidate.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return NewFile{OpenFile(fd, 0), folder / candidate};
        }
        if (errno != EEXIST) return fail(system_error(errno));
    }
    return fail(fmt::format("every name from {} to {} is taken in {}", name,
                            numbered_name(name, kMostNumbered), folder.string()));
}

Status write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return fail(system_error(errno));
        done += static_cast<size_t>(wrote);
    }
    return ok();
}

}  // namespace kv::platform
