// A file system that is full: a tmpfs of one page (or of `size`) mounted on a folder of its own
// for the life of the object, so that writes into it fail as on a full disk (ENOSPC), with the
// system's own words; `resize` gives it more room (or less) in place. Mounting needs root (the
// tests run as root here); `mounted()` is false elsewhere, and the test then skips.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace kv::testing {

class FullDisk {
  public:
    explicit FullDisk(const std::string& size = "4k") {
        std::filesystem::create_directories(path());
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    // True when the file system now has room for `size` ("256m") in all.
    bool resize(const std::string& size) {
        const std::string options = "size=" + size;
        return mounted_ && ::mount("tmpfs", path().c_str(), "tmpfs",
                                   MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~FullDisk() {
        if (mounted_) (void)::umount2(path().c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    // Why it could not be mounted.
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] std::filesystem::path path() const { return dir_ / "full"; }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace kv::testing
