// A file descriptor of the backup module's own, closed when it goes: whole reads and writes
// that go on after a short count or an interruption, syncing, and the system's error text
// (strerror) for every failure. One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::backup {

class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    [[nodiscard]] static Result<File> open_to_read(const std::filesystem::path& path);
    // A file that a caller named, through the path check (platform/path_check.h): a regular
    // file of an ordinary file system, at most `largest` bytes, opened without waiting.
    [[nodiscard]] static Result<File> open_callers(const std::filesystem::path& path,
                                                   uint64_t largest, std::string_view too_large);
    // A new file readable and writable by the user alone (an older file of the name is
    // deleted first, so that its mode does not stay).
    [[nodiscard]] static Result<File> create_private(const std::filesystem::path& path);
    // A descriptor of its own for a file that another owner keeps open (an unnamed file),
    // sharing that descriptor's position.
    [[nodiscard]] static Result<File> duplicate(int fd);

    // Reads until `into` is full or the file ends; answers how many bytes came.
    [[nodiscard]] Result<size_t> read_full(std::span<uint8_t> into);
    [[nodiscard]] Status write_all(std::span<const uint8_t> bytes);
    [[nodiscard]] Status seek(uint64_t offset);
    [[nodiscard]] Result<uint64_t> size() const;
    [[nodiscard]] Status sync();
    // Cuts the file to no bytes.
    [[nodiscard]] Status truncate();
    // Asks the system to start writing what was written so far to the disk, without waiting,
    // so that a later `sync` has little left to wait for.
    void start_writeback();
    [[nodiscard]] Status close();

  private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A file that is deleted when this goes, unless `keep` was called: an output under
// construction, or a temporary file that must not outlive its user. A failure to delete is
// not reported.
class DeletedUnlessKept {
  public:
    explicit DeletedUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    DeletedUnlessKept(const DeletedUnlessKept&) = delete;
    DeletedUnlessKept& operator=(const DeletedUnlessKept&) = delete;
    ~DeletedUnlessKept();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// The system's text for the current errno, with its kind (base/result.h).
[[nodiscard]] Error os_error();

// Syncs the folder itself, so that a rename inside it is on the disk; failures are ignored
// (not every file system can sync a folder).
void sync_folder(const std::filesystem::path& folder);

}  // namespace kv::backup
