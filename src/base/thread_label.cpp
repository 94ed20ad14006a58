#include "base/thread_label.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace kv::base {
namespace {

thread_local std::optional<std::string> t_name;

bool is_main_thread() {
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace

void set_thread_name(std::string name) {
    // The kernel keeps at most 15 bytes; our own copy keeps the whole name.
    std::string shown = name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), shown.c_str());
    t_name = std::move(name);
}

std::optional<std::string> thread_name() {
    if (t_name) return t_name;
    if (is_main_thread()) return std::string("main");
    return std::nullopt;
}

std::string thread_label() {
    return thread_name().value_or("unnamed thread");
}

Result<std::thread> spawn_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            set_thread_name(std::move(name));
            body();
        });
    } catch (const std::system_error& e) {
        return fail(std::string("unable to start thread: ") + e.what());
    }
}

}  // namespace kv::base
