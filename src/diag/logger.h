// The program's log file, "kovalune.log" in the data folder.
//
// Keeps only the program's own records (targets beginning with "kovalune_desktop") at Error,
// Warn and Info, one line each: "2026-12-20T00:40:21Z INFO  message", a message longer than
// 2,000 characters cut there with its length noted. Rotates the file past 2,000,000 bytes
// keeping three older files (kovalune.log.1 newest .. .3 oldest), checking the size before
// every record, and echoes every kept line to standard error.
// Any thread may log; lines never interleave. The logger never reports an error to its callers:
// when the file cannot be opened the lines still reach standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/result.h"

namespace kv::diag {

inline constexpr std::string_view kLog = "kovalune_desktop_lib::diag";
inline constexpr uint64_t kLogMaxBytes = 2'000'000;
inline constexpr unsigned kLogKeep = 3;
// The most characters of one record's message that reach the file: each text value is cut
// already (base::log::kValueChars), this bounds the whole, since the rotation counts whole lines.
inline constexpr size_t kLogMessageChars = 8'000;

class FileLogger final : public base::log::Sink {
  public:
    explicit FileLogger(std::filesystem::path path, bool echo_to_stderr = true);
    ~FileLogger() override;

    [[nodiscard]] bool enabled(base::log::Level level, std::string_view target) const override;
    void write(const base::log::Record& record) override;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool echo_;
    std::mutex file_mutex_;  // serialises writes and rotation
    int fd_ = -1;            // under file_mutex_; -1 when closed
    uint64_t size_ = 0;      // under file_mutex_: the live file's size while fd_ is open
};

// True for records the log keeps: Error, Warn or Info of a target of the program.
[[nodiscard]] bool keeps(base::log::Level level, std::string_view target);

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since 1970; earlier times give the epoch.
[[nodiscard]] std::string utc_stamp(int64_t unix_seconds);
// One log line, line feed included; the message with its control characters escaped
// (base/control_escape.h). A message of more than kLogMessageChars characters keeps its first
// kLogMessageChars, followed by "… ({n} characters in all)".
[[nodiscard]] std::string format_line(base::log::Level level, int64_t unix_seconds,
                                      std::string_view message);

// The path of the n-th older file: the live path followed by "." and n.
[[nodiscard]] std::filesystem::path rotated_name(const std::filesystem::path& live, unsigned n);
// Moves the live file aside when it is larger than `max_bytes`, keeping `keep` older files.
Status rotate_log(const std::filesystem::path& live, uint64_t max_bytes, unsigned keep);

// Rotates a large leftover file, installs the file logger at Info and the fatal-error hook.
void init_logger(const std::filesystem::path& path);

// The fatal-error hook's body: logs "panic on thread {}: {}" at Error.
void log_panic(std::string_view description);

}  // namespace kv::diag
