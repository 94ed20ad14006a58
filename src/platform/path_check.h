// Checking and opening a path that a caller named (a command's argument, a picker's answer, a
// file in a folder the program writes to) so that nothing it names can hold a thread up or be
// written over.
//
// A path is first opened with O_PATH | O_NONBLOCK, which never waits (not on a named pipe
// without a writer, not on a device) and reads nothing, and looked at with fstat and fstatfs:
// only a regular file, or a folder where one is asked for, passes, and nothing on a file system
// of the kernel's own (procfs, sysfs, debugfs ...): those report files "regular" that block on a
// read (/proc/kmsg) or read as hundreds of GiB of zeros (/proc/self/pagemap). A link that
// passes through such a file system (/dev/stdout, into /proc/self/fd) is refused the same way.
// A file to read is opened again from that descriptor, still without blocking, and refused
// when it is larger than its reader's cap.
//
// A file to write is always a new one: created exclusively and never through a link, so an
// existing file (the user's own, a named pipe, a link planted in the folder) is never opened,
// truncated or followed; a taken name gives way to "name (2).ext", "name (3).ext" ...
//
// The sentences name the path: "/tmp/x is a named pipe, not a file".
// Stateless; any thread; never blocks on what the path names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kv::platform {

enum class PathKind { File, Folder };

[[nodiscard]] Status check_caller_path(const std::filesystem::path& path, PathKind kind);

// An open file descriptor, closed when this goes.
class OpenFile {
  public:
    OpenFile() = default;
    OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    [[nodiscard]] int fd() const { return fd_; }
    // The size when it was opened.
    [[nodiscard]] uint64_t size() const { return size_; }
    // Hands the descriptor over to a new owner.
    [[nodiscard]] int release();

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Opens a caller's regular file to read (blocking reads, the descriptor close-on-exec). Fails
// with the sentences of `check_caller_path`, the system's reason when it cannot be opened, and
// `too_large` when it holds more than `largest` bytes.
[[nodiscard]] Result<OpenFile> open_caller_file(const std::filesystem::path& path, uint64_t largest,
                                                std::string_view too_large);

// "name.ext" for n = 1, else "name (n).ext" (the extension is what follows the last dot that
// is not the first character).
[[nodiscard]] std::string numbered_name(std::string_view name, int n);

// A file made anew in `folder` under `name`, or the first of "name (2).ext" ... "name (999).ext"
// not taken, for writing, with `mode` less the umask: kOwnerOnly for a file made from the
// user's data in the data folder, kUsersMode for one the user asked for in a folder of theirs;
// its full path beside its descriptor.
struct NewFile {
    OpenFile file;
    std::filesystem::path path;
};
inline constexpr mode_t kOwnerOnly = 0600;
inline constexpr mode_t kUsersMode = 0666;
[[nodiscard]] Result<NewFile> create_new_file(const std::filesystem::path& folder,
                                              std::string_view name, mode_t mode);

// Writes all of `bytes` to the descriptor; the system's reason when it cannot.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

}  // namespace kv::platform
