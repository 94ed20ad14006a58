#include "backup/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/path_check.h"

namespace kv::backup {

Error os_error() {
    return system_error(errno);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_to_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error());
    return File(fd);
}

Result<File> File::open_callers(const std::filesystem::path& path, uint64_t largest,
                                std::string_view too_large) {
    // What cannot be opened at all keeps the system's own sentence ("No such file or
    // directory"), as every other file of the backups does.
    const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) return fail(os_error());
    ::close(probe);
    platform::OpenFile opened = KV_TRY(platform::open_caller_file(path, largest, too_large));
    return File(opened.release());
}

Result<File> File::create_private(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error());
    return File(fd);
}

Result<File> File::duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error());
    return File(copy);
}

Status File::truncate() {
    if (::ftruncate(fd_, 0) != 0) return fail(os_error());
    return ok();
}

Result<size_t> File::read_full(std::span<uint8_t> into) {
    size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error());
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

Status File::write_all(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error());
        done += static_cast<size_t>(n);
    }
    return ok();
}

Status File::seek(uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(os_error());
    return ok();
}

Result<uint64_t> File::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return fail(os_error());
    return static_cast<uint64_t>(info.st_size);
}

Status File::sync() {
    if (::fsync(fd_) != 0) return fail(os_error());
    return ok();
}

void File::start_writeback() {
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status File::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(os_error());
    return ok();
}

DeletedUnlessKept::~DeletedUnlessKept() {
    if (!kept_) (void)::unlink(path_.c_str());
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace kv::backup
