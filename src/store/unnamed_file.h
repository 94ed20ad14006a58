// A file without a name in the file system, for the plain copies of the database that a backup
// seals and a restore encrypts: made with O_TMPFILE in a folder (mode 0600), so that a process
// killed while it is written leaves nothing behind, since the file goes with its last
// descriptor. On a file system without O_TMPFILE the file is made under a random name and
// unlinked at once, while it is still empty.
//
// SQLite reaches the file through its descriptor's path "/proc/self/fd/N" and a VFS of ours
// ("kv-unnamed") that keeps that path as it is given. The unix VFS would resolve the link to the
// file's former name ("…/#123 (deleted)") and create a new, named file there. A database opened
// this way must run with journal_mode = OFF: its journal would be "/proc/self/fd/N-journal".
//
// One owner, one thread at a time; the descriptor is closed when the object goes.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kv::store {

class UnnamedFile {
  public:
    // A new, empty file in `folder`. Errors: the system's text.
    [[nodiscard]] static Result<UnnamedFile> create(const std::filesystem::path& folder);

    UnnamedFile() = default;
    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&& other) noexcept;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();

    [[nodiscard]] int fd() const { return fd_; }
    // "/proc/self/fd/N": opens the same file again (for reading it from its start, say).
    [[nodiscard]] std::string proc_path() const;
    // The URI under which SQLite opens or attaches the file (the connection takes URI names).
    [[nodiscard]] std::string sqlite_uri() const;

  private:
    explicit UnnamedFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kv::store
