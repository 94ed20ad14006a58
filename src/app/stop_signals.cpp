#include "app/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/thread_label.h"

namespace kv::app {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Written by the handler, read by the watcher; made once, before any thread starts.
int forward_pipe[2] = {-1, -1};

extern "C" void forward_stop_signal(int signal_number) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal_number);
    (void)!::write(forward_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

void block_stop_signals() {
    sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (forward_pipe[0] < 0 && ::pipe2(forward_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = forward_stop_signal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
}

bool stop_signal_pending() {
    bool pending = false;
    sigset_t waiting;
    if (::sigpending(&waiting) == 0)
        pending = sigismember(&waiting, SIGTERM) == 1 || sigismember(&waiting, SIGINT) == 1;
    unsigned char number = 0;
    if (forward_pipe[0] >= 0)
        while (::read(forward_pipe[0], &number, 1) == 1) pending = true;
    return pending;
}

StopSignalWatcher::~StopSignalWatcher() {
    stop();
}

Status StopSignalWatcher::start(std::function<void(int)> on_signal) {
    if (thread_.joinable()) return fail("already watching the stop signals");
    sigset_t set = stop_set();
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_fd_ < 0 || stop_fd_ < 0) {
        std::string why = std::strerror(errno);
        stop();
        return fail("cannot watch the stop signals: " + why);
    }
    auto thread = base::spawn_thread("signals", [this, on_signal = std::move(on_signal)] {
        for (;;) {
            pollfd fds[3] = {
                {signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}, {forward_pipe[0], POLLIN, 0}};
            if (::poll(fds, forward_pipe[0] >= 0 ? 3 : 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (::read(signal_fd_, &info, sizeof(info)) == sizeof(info))
                    on_signal(static_cast<int>(info.ssi_signo));
            }
            if (forward_pipe[0] >= 0 && fds[2].revents != 0) {
                unsigned char number = 0;
                while (::read(forward_pipe[0], &number, 1) == 1) on_signal(number);
            }
        }
    });
    if (!thread) {
        stop();
        return fail(thread.error());
    }
    thread_ = std::move(*thread);
    return ok();
}

void StopSignalWatcher::stop() {
    if (stop_fd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof(one));
    }
    if (thread_.joinable()) thread_.join();
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    signal_fd_ = stop_fd_ = -1;
}

}  // namespace kv::app
