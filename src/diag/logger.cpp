#include "diag/logger.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "base/clock.h"
#include "base/control_escape.h"
#include "base/thread_label.h"
#include "base/unicode.h"

namespace kv::diag {
namespace {

std::string_view level_name(base::log::Level level) {
    switch (level) {
        case base::log::Level::Error:
            return "ERROR";
        case base::log::Level::Warn:
            return "WARN";
        case base::log::Level::Info:
            return "INFO";
        case base::log::Level::Debug:
            return "DEBUG";
        case base::log::Level::Trace:
            return "TRACE";
        case base::log::Level::Off:
            break;
    }
    return "OFF";
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // write errors are ignored
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

[[noreturn]] void terminate_hook() {
    std::string description = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            int status = 0;
            const char* raw = typeid(e).name();
            char* pretty = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
            description = fmt::format("uncaught {}: {}", status == 0 ? pretty : raw, e.what());
            std::free(pretty);
        } catch (...) {
            description = "uncaught exception of unknown type";
        }
    }
    log_panic(description);
    std::abort();
}

}  // namespace

bool keeps(base::log::Level level, std::string_view target) {
    if (level != base::log::Level::Error && level != base::log::Level::Warn &&
        level != base::log::Level::Info)
        return false;
    return target.size() >= 16 && target.starts_with("kovalune_desktop");
}

std::string utc_stamp(int64_t unix_seconds) {
    using namespace std::chrono;
    if (unix_seconds < 0) unix_seconds = 0;
    sys_seconds t{seconds(unix_seconds)};
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string format_line(base::log::Level level, int64_t unix_seconds, std::string_view message) {
    // A logged value may hold anything (a page's text, a command's argument): escaped, it can
    // never end this line and forge one of its own.
    std::string cut_note;
    if (message.size() > kLogMessageChars) {
        const size_t chars = base::char_count(message);
        if (chars > kLogMessageChars) {
            message = base::first_chars(message, kLogMessageChars);
            cut_note = fmt::format("… ({} characters in all)", chars);
        }
    }
    return fmt::format("{} {:<5} {}{}\n", utc_stamp(unix_seconds), level_name(level),
                       base::escape_controls(message), cut_note);
}

std::filesystem::path rotated_name(const std::filesystem::path& live, unsigned n) {
    return std::filesystem::path(live.native() + "." + std::to_string(n));
}

Status rotate_log(const std::filesystem::path& live, uint64_t max_bytes, unsigned keep) {
    if (keep == 0) return ok();
    struct stat st {};
    if (::stat(live.c_str(), &st) != 0) {
        if (errno == ENOENT) return ok();
        return fail(
            fmt::format("cannot read the size of {}: {}", live.string(), std::strerror(errno)));
    }
    if (static_cast<uint64_t>(st.st_size) <= max_bytes) return ok();

    std::error_code ignored;
    std::filesystem::remove(rotated_name(live, keep), ignored);
    for (unsigned i = keep - 1; i >= 1; --i) {
        auto from = rotated_name(live, i);
        if (std::filesystem::exists(from, ignored))
            std::filesystem::rename(from, rotated_name(live, i + 1), ignored);
    }
    if (::rename(live.c_str(), rotated_name(live, 1).c_str()) != 0)
        return fail(fmt::format("cannot rename {}: {}", live.string(), std::strerror(errno)));
    return ok();
}

FileLogger::FileLogger(std::filesystem::path path, bool echo_to_stderr)
    : path_(std::move(path)), echo_(echo_to_stderr) {}

FileLogger::~FileLogger() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLogger::enabled(base::log::Level level, std::string_view target) const {
    return keeps(level, target);
}

void FileLogger::write(const base::log::Record& record) {
    if (!keeps(record.level, record.target)) return;
    auto seconds = base::now_ms() / 1000;
    std::string line = format_line(record.level, seconds, record.message);
    {
        std::lock_guard file_lock(file_mutex_);
        // The size is read when the file opens and counted at every line after it, so that it
        // is checked before each record without asking the file system each time.
        if (fd_ >= 0 && size_ > kLogMaxBytes) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) {
            (void)rotate_log(path_, kLogMaxBytes, kLogKeep);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            struct stat st {};
            size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        if (fd_ >= 0) {
            write_all(fd_, line);
            size_ += line.size();
        }
    }
    if (echo_) write_all(STDERR_FILENO, line);
}

void init_logger(const std::filesystem::path& path) {
    (void)rotate_log(path, kLogMaxBytes, kLogKeep);
    // The logger lives for the rest of the process; it is never torn down at exit.
    static FileLogger* logger = new FileLogger(path);
    if (logger->path() == path && base::log::install_sink(logger))
        base::log::set_max_level(base::log::Level::Info);
    std::set_terminate(&terminate_hook);
}

void log_panic(std::string_view description) {
    if (base::log::max_level() == base::log::Level::Off) return;
    auto name = base::thread_name().value_or("?");
    KV_ERROR(kLog, "panic on thread {}: {}", name, description);
}

}  // namespace kv::diag
