#include "app/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "store/open_sentences.h"
#include "store/store.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHandOverBytes = 1 << 20;
constexpr std::chrono::milliseconds kReadTimeout{2000};

std::string errno_text() {
    return std::strerror(errno);
}

// "root (uid 0)", or "uid 1234" for a number that names no user.
std::string user_name(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        return fmt::format("{} (uid {})", found->pw_name, uid);
    return fmt::format("uid {}", uid);
}

// A folder fit to hold the lock and the socket: a real folder (not a link) of this user that
// nobody else may write to.
Status check_private_folder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(
            fmt::format("cannot use the runtime folder {}: {}", dir.string(), errno_text()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return fail(fmt::format("the runtime folder {} is not a private folder of this user",
                                dir.string()));
    return ok();
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(addr.sun_path))
        return fail(fmt::format("the socket path {} is too long", path.string()));
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// The next bytes from `fd`: empty once the peer closed its side; fails at `deadline`.
Result<std::string> read_some(int fd, Clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail("timed out");
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail(r == 0 ? "timed out" : errno_text());
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        return std::string(buf, static_cast<size_t>(n));
    }
}

// Reads until the peer closes its side, `limit` bytes pass, or `deadline` comes.
Result<std::string> read_to_end(int fd, size_t limit, Clock::time_point deadline) {
    std::string data;
    for (;;) {
        const std::string piece = KV_TRY(read_some(fd, deadline));
        if (piece.empty()) return data;
        data += piece;
        if (data.size() > limit) return fail("the message is too long");
    }
}

Result<SecondLaunch> parse_hand_over(const std::string& text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
    auto args = doc.find("args");
    auto cwd = doc.find("cwd");
    if (args == doc.end() || !args->is_array()) return fail("no argument list");
    if (cwd == doc.end() || !cwd->is_string()) return fail("no working folder");
    SecondLaunch launch;
    for (const auto& a : *args) {
        if (!a.is_string()) return fail("an argument that is not text");
        launch.args.push_back(a.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

// The runtime folder whose guard this process holds; empty when it holds none.
base::Guarded<fs::path>& guard_folder() {
    static base::Guarded<fs::path> folder;
    return folder;
}

// True when the lock file exists and nobody holds its lock. Taking it for a moment to find out
// is harmless: a copy that meets it taken then hands over, finds no socket and tries again.
bool lock_is_free(const fs::path& lock_path) {
    int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The data folder's lock held by this process: its folder and its file.
struct HeldDataFolder {
    fs::path dir;
    int fd = -1;
};
base::Guarded<HeldDataFolder>& held_data_folder() {
    static base::Guarded<HeldDataFolder> held;
    return held;
}

// What the holder of a data folder's lock wrote in it: its process id, then its runtime folder.
struct LockHolder {
    std::string pid;
    std::string runtime;
};
LockHolder read_holder(int fd) {
    std::string text;
    char buf[512];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof(buf), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 8192) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    LockHolder holder;
    const size_t line = text.find('\n');
    holder.pid = text.substr(0, line);
    if (line != std::string::npos) {
        const size_t end = text.find('\n', line + 1);
        holder.runtime = text.substr(line + 1, end == std::string::npos ? end : end - line - 1);
    }
    return holder;
}

// The lock's descriptor as the image before a restart handed it over (kHeldLockVariable), when
// it is the lock file at `path` and its lock is still this process's: the restart's exec kept
// it, so no other copy could take the folder in between. The variable goes at once, so that
// nothing started later sees it; a descriptor that is not that file is left alone.
int inherited_lock(const fs::path& path) {
    const char* given = std::getenv(kHeldLockVariable);
    if (!given) return -1;
    const std::string text = given;
    ::unsetenv(kHeldLockVariable);
    int fd = -1;
    const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (parsed != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(held.st_mode) ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return -1;
    // The same open file: its lock is taken again at once (flock locks belong to it).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace

Status keep_data_folder_across_exec() {
    const auto held = base::lock(held_data_folder());
    if (held->fd < 0) return fail("no data folder is held");
    if (::fcntl(held->fd, F_SETFD, 0) != 0) return fail(errno_text());
    if (::setenv(kHeldLockVariable, std::to_string(held->fd).c_str(), 1) != 0) {
        const std::string why = errno_text();
        ::fcntl(held->fd, F_SETFD, FD_CLOEXEC);
        return fail(why);
    }
    return ok();
}

void drop_data_folder_across_exec() {
    const auto held = base::lock(held_data_folder());
    ::unsetenv(kHeldLockVariable);
    if (held->fd >= 0) ::fcntl(held->fd, F_SETFD, FD_CLOEXEC);
}

Result<std::chrono::milliseconds> hold_data_folder(const fs::path& data_dir,
                                                   std::chrono::milliseconds wait) {
    auto held = base::lock(held_data_folder());
    if (held->fd >= 0 && held->dir == data_dir) return std::chrono::milliseconds{0};
    const fs::path path = data_folder_lock_path(data_dir);
    if (const int inherited = inherited_lock(path); inherited >= 0) {
        if (held->fd >= 0) ::close(held->fd);
        held->dir = data_dir;
        held->fd = inherited;
        return std::chrono::milliseconds{0};
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // A lock file of another user (a start under sudo leaves one owned by root) is refused
        // in a folder that is writable all the same: telling the folder as unwritable would send
        // the user after the wrong thing.
        const int open_error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            return fail(fmt::format(
                "Kovalune cannot use its data folder {}: its lock file {} belongs to another "
                "user: {}. Remove that file (as that user, or with sudo), then open Kovalune "
                "again. Nothing was changed.",
                data_dir.string(), path.string(), user_name(st.st_uid)));
        errno = open_error;
    }
    if (fd < 0) {
        // A folder that cannot be written is told as the database would tell it: named, and
        // what to do.
        if (errno == EROFS || errno == EACCES || errno == EPERM)
            return fail(fmt::format(store::kCannotOpenDatabase,
                                    (data_dir / store::kDatabaseFileName).string(),
                                    fmt::format(store::kFolderNotWritable, data_dir.string())));
        return fail(fmt::format("cannot open {}: {}", path.string(), errno_text()));
    }
    const fs::path own_runtime = *base::lock(guard_folder());
    const auto started = Clock::now();
    // A holder that took the lock a moment ago may not have written its lines yet.
    constexpr std::chrono::milliseconds kUnwrittenGrace{500};
    bool waited = false;
    for (;; waited = true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const std::string why = errno_text();
            ::close(fd);
            return fail(fmt::format("cannot lock {}: {}", path.string(), why));
        }
        const LockHolder holder = read_holder(fd);
        const auto spent = Clock::now() - started;
        const bool ending = !own_runtime.empty() && holder.runtime == own_runtime.string();
        const bool unwritten = holder.pid.empty() && spent < kUnwrittenGrace;
        if (!(ending && spent < wait) && !unwritten) {
            ::close(fd);
            if (ending)
                return fail(fmt::format(
                    "Kovalune (process {}) did not let go of the data folder {} within {} s. "
                    "Nothing was changed. Open Kovalune again.",
                    holder.pid, data_dir.string(),
                    std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
            return fail(fmt::format(
                "Kovalune is already running on the data folder {} (process {}), in another "
                "session. Close that copy, then open Kovalune again.",
                data_dir.string(), holder.pid.empty() ? std::string("unknown") : holder.pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string lines = fmt::format("{}\n{}\n", ::getpid(), own_runtime.string());
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, lines.data(), lines.size(), 0) != static_cast<ssize_t>(lines.size())) {
        const std::string why = errno_text();
        ::close(fd);
        return fail(fmt::format("cannot write {}: {}", path.string(), why));
    }
    // A process that moves to another data folder (the tests do) lets go of the one it held.
    if (held->fd >= 0) ::close(held->fd);
    held->dir = data_dir;
    held->fd = fd;
    if (!waited) return std::chrono::milliseconds{0};
    return std::max(std::chrono::milliseconds{1},
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
}

LaunchReply::~LaunchReply() {
    if (fd_ >= 0) ::close(fd_);
}

void LaunchReply::send(std::string_view text) {
    const std::lock_guard<std::mutex> hold(mutex_);
    write_all(fd_, text);
}

fs::path instance_lock_path(const fs::path& dir) {
    return dir / "com.kovalune.desktop.lock";
}
fs::path instance_socket_path(const fs::path& dir) {
    return dir / "com.kovalune.desktop.sock";
}
fs::path data_folder_lock_path(const fs::path& data_dir) {
    return data_dir / "kovalune.lock";
}

Result<fs::path> runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        fs::path dir(xdg);
        if (!dir.is_absolute())
            return fail(fmt::format("XDG_RUNTIME_DIR ({}) is not an absolute path", xdg));
        KV_TRY(check_private_folder(dir));
        return dir;
    }
    fs::path run_user = fs::path("/run/user") / std::to_string(::geteuid());
    if (check_private_folder(run_user)) return run_user;
    fs::path tmp = fs::path("/tmp") / fmt::format("kovalune-{}", ::geteuid());
    if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(
            fmt::format("cannot create the runtime folder {}: {}", tmp.string(), errno_text()));
    KV_TRY(check_private_folder(tmp));
    return tmp;
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, int stop_fd, fs::path dir)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      stop_fd_(stop_fd),
      dir_(std::move(dir)),
      socket_path_(instance_socket_path(dir_)) {
    *base::lock(guard_folder()) = dir_;
}

InstanceGuard::~InstanceGuard() {
    release();
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::take(const fs::path& dir) {
    fs::path lock_path = instance_lock_path(dir);
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return fail(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(lock_fd);
        if (err == EWOULDBLOCK) return std::unique_ptr<InstanceGuard>();
        return fail(fmt::format("cannot lock {}: {}", lock_path.string(), std::strerror(err)));
    }

    // Holding the lock, any socket file left here belongs to a copy that is gone.
    fs::path socket_path = instance_socket_path(dir);
    auto addr = socket_address(socket_path);
    if (!addr) {
        ::close(lock_fd);
        return fail(addr.error());
    }
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listen_fd < 0 || stop_fd < 0 ||
        ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 16) != 0) {
        std::string why = errno_text();
        close_fd(listen_fd);
        close_fd(stop_fd);
        ::unlink(socket_path.c_str());
        ::close(lock_fd);
        return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), why));
    }
    return std::unique_ptr<InstanceGuard>(new InstanceGuard(lock_fd, listen_fd, stop_fd, dir));
}

Status InstanceGuard::listen(LaunchHandler on_launch) {
    if (listen_fd_ < 0) return fail("the single-instance guard was released");
    if (listener_.joinable()) return fail("the single-instance guard is already listening");
    auto thread = base::spawn_thread(
        "instance-guard", [this, on_launch = std::move(on_launch)] { serve(on_launch); });
    if (!thread) return fail(thread.error());
    listener_ = std::move(*thread);
    return ok();
}

void InstanceGuard::serve(LaunchHandler on_launch) {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        if (!peer_is_this_user(conn)) {
            KV_WARN(base::log::kRootTarget,
                    "single instance: refused a hand-over from another user");
            ::close(conn);
            continue;
        }
        auto text = read_to_end(conn, kMaxHandOverBytes, Clock::now() + kReadTimeout);
        Result<SecondLaunch> launch = text ? parse_hand_over(*text) : fail(text.error());
        if (!launch) {
            KV_WARN(base::log::kRootTarget, "single instance: dropped a hand-over: {}",
                    launch.error());
            ::close(conn);
            continue;
        }
        const std::lock_guard<std::mutex> hold(launch_mutex_);
        if (stopping_) {
            KV_INFO(base::log::kRootTarget,
                    "single instance: a launch arrived while stopping; it starts on its own once "
                    "this copy has ended");
            write_all(conn, "stopping\n");
            ::close(conn);
            continue;
        }
        write_all(conn, "ok\n");
        launch->reply = std::make_shared<LaunchReply>(conn);
        on_launch(std::move(*launch));
    }
}

void InstanceGuard::set_stopping() {
    const std::lock_guard<std::mutex> hold(launch_mutex_);
    stopping_ = true;
}

void InstanceGuard::release() {
    if (stop_fd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof(one));
    }
    if (listener_.joinable()) listener_.join();
    if (listen_fd_ >= 0) {
        close_fd(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    close_fd(stop_fd_);
    if (lock_fd_ >= 0) {
        auto folder = base::lock(guard_folder());
        if (*folder == dir_) folder->clear();
    }
    close_fd(lock_fd_);  // closing the file frees the lock
}

Status hand_over(const fs::path& dir, const SecondLaunch& launch, std::chrono::milliseconds timeout,
                 const ReplyHandler& on_reply, std::chrono::milliseconds reply_limit) {
    const auto deadline = Clock::now() + timeout;
    auto addr = KV_TRY(socket_address(instance_socket_path(dir)));
    std::string message = json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
        -1, ' ', false, json::error_handler_t::replace);

    std::string last_error = "no answer";
    while (Clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(fmt::format("cannot reach the running copy of Kovalune: {}", errno_text()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            // The running copy may still be binding its socket: try again shortly. When the lock
            // is free it has ended after the caller found the lock taken.
            last_error = errno_text();
            ::close(fd);
            if (lock_is_free(instance_lock_path(dir)))
                return fail(ErrorKind::unreachable, "no copy of Kovalune is running");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (!peer_is_this_user(fd)) {
            ::close(fd);
            return fail("the running copy of Kovalune belongs to another user");
        }
        write_all(fd, message);
        ::shutdown(fd, SHUT_WR);
        // The "ok" line first; whatever follows it is the reply.
        std::string reply;
        std::string failure;
        while (reply.find('\n') == std::string::npos) {
            auto more = read_some(fd, deadline);
            if (!more || more->empty()) {
                // Closed without a word: the copy let go of its socket with this launch still
                // in its queue, on its way out.
                if (reply.empty() && (more || more.error() == std::strerror(ECONNRESET))) {
                    ::close(fd);
                    return fail(ErrorKind::stopped,
                                "the running copy of Kovalune ended before it took the launch");
                }
                failure = more ? "unexpected answer" : more.error();
                break;
            }
            reply += *more;
            if (reply.size() > 64 && reply.find('\n') == std::string::npos) {
                failure = "unexpected answer";
                break;
            }
        }
        if (failure.empty() && reply.starts_with("stopping\n")) {
            ::close(fd);
            return fail(ErrorKind::stopped, "the running copy of Kovalune is stopping");
        }
        if (failure.empty() && !reply.starts_with("ok\n")) failure = "unexpected answer";
        if (!failure.empty()) {
            ::close(fd);
            return fail(
                fmt::format("the running copy of Kovalune did not take the launch: {}", failure));
        }
        if (on_reply) {
            if (reply.size() > 3) on_reply(std::string_view(reply).substr(3));
            const auto reply_deadline = Clock::now() + reply_limit;
            for (;;) {
                auto more = read_some(fd, reply_deadline);
                if (!more || more->empty()) break;  // the limit, or the copy is done
                on_reply(*more);
            }
        }
        ::close(fd);
        return ok();
    }
    return fail(fmt::format("cannot reach the running copy of Kovalune within {} ms: {}",
                            timeout.count(), last_error));
}

}  // namespace kv::app
