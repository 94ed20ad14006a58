#include "app/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread_label.h"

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

}  // namespace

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

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, int stop_fd, fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      stop_fd_(stop_fd),
      socket_path_(std::move(socket_path)) {}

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
    return std::unique_ptr<InstanceGuard>(
        new InstanceGuard(lock_fd, listen_fd, stop_fd, socket_path));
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
        write_all(conn, "ok\n");
        launch->reply = std::make_shared<LaunchReply>(conn);
        on_launch(std::move(*launch));
    }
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
            // The running copy may still be binding its socket: try again shortly.
            last_error = errno_text();
            ::close(fd);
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
                failure = more ? "unexpected answer" : more.error();
                break;
            }
            reply += *more;
            if (reply.size() > 64 && reply.find('\n') == std::string::npos) {
                failure = "unexpected answer";
                break;
            }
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
