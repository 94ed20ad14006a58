#include "store/unnamed_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace kv::store {
namespace {

constexpr std::string_view kVfsName = "kv-unnamed";
constexpr std::string_view kFdPrefix = "/proc/self/fd/";

sqlite3_vfs* base_vfs() {
    static sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    return unix_vfs;
}

int keep_fd_path(sqlite3_vfs* vfs, const char* name, int out_size, char* out) {
    const std::string_view path(name);
    if (!path.starts_with(kFdPrefix))
        return base_vfs()->xFullPathname(base_vfs(), name, out_size, out);
    if (path.size() + 1 > static_cast<size_t>(out_size)) return SQLITE_CANTOPEN;
    (void)vfs;
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    return SQLITE_OK;
}

using OpenCall = int (*)(const char*, int, int);
OpenCall unix_open = nullptr;

// The unix VFS opens every file with O_NOFOLLOW, which refuses the descriptor's link; for that
// path alone the flag is dropped (the link names the open file itself, not another file).
int open_keeping_fd_path(const char* name, int flags, int mode) {
    if (std::string_view(name).starts_with(kFdPrefix)) flags &= ~O_NOFOLLOW;
    return unix_open(name, flags, mode);
}

// Registered once, never as the default; everything but the full path name is the unix VFS.
void register_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        unix_open = reinterpret_cast<OpenCall>(base_vfs()->xGetSystemCall(base_vfs(), "open"));
        base_vfs()->xSetSystemCall(base_vfs(), "open",
                                   reinterpret_cast<sqlite3_syscall_ptr>(&open_keeping_fd_path));
        static sqlite3_vfs vfs = *base_vfs();
        vfs.zName = kVfsName.data();
        vfs.pNext = nullptr;
        vfs.xFullPathname = &keep_fd_path;
        sqlite3_vfs_register(&vfs, 0);
    });
}

std::string random_name() {
    std::array<unsigned char, 8> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        bytes.fill(0);  // O_EXCL still refuses a name that is taken
    std::string name = ".kovalune-";
    for (unsigned char b : bytes) name += fmt::format("{:02x}", b);
    return name + ".tmp";
}

}  // namespace

Result<UnnamedFile> UnnamedFile::create(const std::filesystem::path& folder) {
    register_vfs();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return UnnamedFile(fd);
    // EOPNOTSUPP, or EISDIR from a kernel that does not know the flag: an ordinary file, empty
    // while it has its name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(system_error(errno));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path path = folder / random_name();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(system_error(errno));
        if (::unlink(path.c_str()) != 0) {
            const Error cause = system_error(errno);
            ::close(fd);
            return fail(cause);
        }
        return UnnamedFile(fd);
    }
    return fail(system_error(EEXIST));
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UnnamedFile::~UnnamedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string UnnamedFile::proc_path() const {
    return fmt::format("{}{}", kFdPrefix, fd_);
}

std::string UnnamedFile::sqlite_uri() const {
    return fmt::format("file:{}?vfs={}", proc_path(), kVfsName);
}

}  // namespace kv::store
