#include "winutil/open.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_manager.h"
#include "platform/path_check.h"

namespace kv::winutil {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kOpenTimeout{30'000};
constexpr std::chrono::milliseconds kFileManagerTimeout{5'000};

bool ends_with_desktop(std::string_view name) {
    constexpr std::string_view suffix = ".desktop";
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// The checked form of a local path that names a file or a folder: resolved, so that what was
// checked is what is opened. A named pipe, a socket, a device and the kernel's own files
// (/proc/self/mem, /dev/stdout through /proc/self/fd) are refused before anything opens them.
Result<fs::path> existing_path(std::string_view text, std::string_view asked) {
    fs::path path(text);
    if (text.empty() || !path.is_absolute())
        return fail(fmt::format(
            "only web addresses and the full path of a file or folder can be {}", asked));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(fmt::format("there is no file or folder at {}", text));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(fmt::format("only files and folders can be {}", asked));
    const platform::PathKind kind =
        S_ISDIR(st.st_mode) ? platform::PathKind::Folder : platform::PathKind::File;
    if (!platform::check_caller_path(path, kind))
        return fail(fmt::format("only files and folders can be {}", asked));
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return fail(fmt::format("there is no file or folder at {}", text));
    return real;
}

Result<fs::path> openable_path(std::string_view text) {
    fs::path real = KV_TRY(existing_path(text, "opened"));
    std::error_code ec;
    if (fs::is_directory(real, ec)) return real;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        return fail(fmt::format("there is no file or folder at {}", text));
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ||
        ends_with_desktop(fs::path(text).filename().string()) ||
        ends_with_desktop(real.filename().string()))
        return fail("programs and desktop entries are not opened");
    return real;
}

// Starts `xdg-open argument` as a process of its own that nobody waits for: forked twice, in a
// session of its own (no terminal's signals, not ended with this program), its standard
// streams on the null device (a browser it falls back to, and that browser's children, chatter
// on the streams they inherit). Answers once the middle process has ended, at once; whether
// the opening worked is never known. Everything the children run is made before the fork: a
// child of a threaded process may only make async-signal-safe calls.
Status start_detached_xdg_open(const std::string& argument) {
    const char* program = "xdg-open";
    std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(argument.c_str()),
                            nullptr};
    const pid_t middle = ::fork();
    if (middle < 0)
        return fail(fmt::format("This computer could not open that ({})", std::strerror(errno)));
    if (middle == 0) {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener != 0) ::_exit(opener < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // The program blocks its stop signals for its own watcher: the opener gets them back.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(program, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("This computer could not open that (the opener could not be started)");
    return ok();
}

Status run_xdg_open(const std::string& argument) {
    auto done = platform::run_child({"xdg-open", argument}, kOpenTimeout);
    if (!done) return fail(fmt::format("This computer could not open that ({})", done.error()));
    if (done->status != 0)
        return fail(fmt::format("This computer could not open that ({})", done->status));
    return ok();
}

}  // namespace

std::string notion_page_url(std::string_view id) {
    std::string clean;
    for (char c : id)
        if (c != '-') clean.push_back(c);
    return std::string(kNotionPageBase) + clean;
}

Status check_openable(std::string_view text) {
    if (text.starts_with("https://")) return ok();
    KV_TRY(openable_path(text));
    return ok();
}

Status shell_open(std::string_view text) {
    if (text.starts_with("https://")) return run_xdg_open(std::string(text));
    fs::path path = KV_TRY(openable_path(text));
    return run_xdg_open(path.string());
}

Status open_detached(std::string_view text) {
    if (text.starts_with("https://")) return start_detached_xdg_open(std::string(text));
    fs::path path = KV_TRY(openable_path(text));
    return start_detached_xdg_open(path.string());
}

Status open_path(std::string_view path) {
    if (path.size() >= kNotionPrefix.size() && path.starts_with(kNotionPrefix))
        return shell_open(notion_page_url(path.substr(kNotionPrefix.size())));
    return shell_open(path);
}

Status reveal_in_explorer(std::string_view path) {
    if (path.starts_with(kNotionPrefix)) return open_path(path);
    fs::path file(path);
    if (path.empty() || !file.is_absolute())
        return fail("only the full path of a file or folder can be shown");
    // What is shown must be there and be a file or a folder, as for opening one.
    KV_TRY(existing_path(path, "shown"));
    if (platform::show_in_file_manager(file.lexically_normal(), kFileManagerTimeout)) return ok();
    return shell_open(file.lexically_normal().parent_path().string());
}

}  // namespace kv::winutil
