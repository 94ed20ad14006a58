#include "files/inotify_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <unordered_map>

#include "files/file_kinds.h"
#include "files/walk.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatcher final : public FolderWatcher {
  public:
    InotifyWatcher(int fd, int stop_read, int stop_write,
                   std::shared_ptr<std::atomic<bool>> changed, std::vector<fs::path> excluded)
        : fd_(fd),
          stop_read_(stop_read),
          stop_write_(stop_write),
          changed_(std::move(changed)),
          excluded_(std::move(excluded)) {}

    ~InotifyWatcher() override {
        if (thread_.joinable()) {
            const char byte = 1;
            (void)!::write(stop_write_, &byte, 1);
            thread_.join();
        }
        ::close(fd_);
        ::close(stop_read_);
        ::close(stop_write_);
    }

    // Watches `folder` and every folder the walk keeps below it (called before the thread
    // starts, and afterwards only on the thread).
    void watch_tree(const fs::path& folder) {
        DirEntries walk({folder}, excluded_);
        while (auto entry = walk.next()) {
            if (!entry->folder) continue;
            const int wd = inotify_add_watch(fd_, entry->path.c_str(), kChanges);
            if (wd >= 0) folders_[wd] = entry->path;
        }
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

  private:
    void run() {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            return;
        }
        if (event.mask & IN_Q_OVERFLOW) {
            changed_->store(true);
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;
        if (event.len == 0) {  // the watched folder itself went or moved
            changed_->store(true);
            return;
        }
        const std::string name(event.name);
        const bool is_folder = (event.mask & IN_ISDIR) != 0;
        if (name.starts_with('.') || (is_folder && is_skipped_folder(name))) return;
        const fs::path path = folder->second / name;
        if (is_folder)
            for (const auto& skip : excluded_)
                if (path == skip) return;
        changed_->store(true);
        if (is_folder && (event.mask & (IN_CREATE | IN_MOVED_TO))) watch_tree(path);
    }

    int fd_;
    int stop_read_;
    int stop_write_;
    std::shared_ptr<std::atomic<bool>> changed_;
    std::vector<fs::path> excluded_;
    std::unordered_map<int, fs::path>
        folders_;  // only the watcher's thread touches it once started
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watch_folders(const std::vector<std::string>& folders,
                                             std::shared_ptr<std::atomic<bool>> changed,
                                             const std::vector<fs::path>& excluded) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto watcher =
        std::make_unique<InotifyWatcher>(fd, stop[0], stop[1], std::move(changed), excluded);
    for (const auto& folder : folders) watcher->watch_tree(folder);
    watcher->start();
    return watcher;
}

}  // namespace kv::files
