// The process-wide log facility: every module writes records here with its own target
// (its module path, "kovalune_desktop_lib::store" and so on); the receiver that start-up
// installs (the log file, diag/logger.h) decides what is kept. Safe from any thread.
// Before a receiver is installed, and while the maximum level is Off, records are dropped.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kv::base::log {

enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::source_location where;
};

// A receiver of records. `write` may be called from many threads at once.
class Sink {
  public:
    virtual ~Sink() = default;
    [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
};

// Installs the receiver once for the life of the process; false when one is installed already.
bool install_sink(Sink* sink);
// Swaps the receiver and returns the previous one (tests use this to listen in).
Sink* exchange_sink(Sink* sink);

void set_max_level(Level level);
[[nodiscard]] Level max_level();

// True when a record of this level and target would reach the receiver.
[[nodiscard]] bool enabled(Level level, std::string_view target);
void dispatch(const Record& record);

// The most characters of one text value in a record: a value may be megabytes long (a
// command's argument, a page's text); cut, it keeps the rest of the record readable around it.
inline constexpr std::size_t kValueChars = 2'000;

// A text value of a record, written with at most kValueChars of its characters followed by
// "… (n characters in all)" when it is longer.
struct BoundedText {
    std::string_view text;
};

// The values that are text: the strings (an error's sentence too) and C strings a record is
// made of.
template <class T>
inline constexpr bool kIsText =
    std::is_base_of_v<std::string, std::remove_cvref_t<T>> ||
    std::is_same_v<std::remove_cvref_t<T>, std::string_view> ||
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

template <class T>
decltype(auto) bounded(T&& value) {
    if constexpr (!kIsText<T>) {
        return std::forward<T>(value);
    } else if constexpr (std::is_pointer_v<std::remove_cvref_t<T>>) {
        return BoundedText{value ? std::string_view(value) : std::string_view()};
    } else {
        return BoundedText{std::string_view(value)};
    }
}

template <class... Args>
void write(Level level, std::string_view target, std::source_location where,
           fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    // The format was checked against the values as given; a text value only gets its bound.
    std::string message =
        fmt::format(fmt::runtime(fmt::string_view(format)), bounded(std::forward<Args>(args))...);
    dispatch(Record{level, target, message, where});
}

// Root target of the program and the targets of its modules.
inline constexpr std::string_view kRootTarget = "kovalune_desktop_lib";

}  // namespace kv::base::log

template <>
struct fmt::formatter<kv::base::log::BoundedText> : fmt::formatter<std::string_view> {
    fmt::format_context::iterator format(const kv::base::log::BoundedText& value,
                                         fmt::format_context& ctx) const;
};

#define KV_LOG(level, target, ...) \
    ::kv::base::log::write(level, target, std::source_location::current(), __VA_ARGS__)
#define KV_ERROR(target, ...) KV_LOG(::kv::base::log::Level::Error, target, __VA_ARGS__)
#define KV_WARN(target, ...) KV_LOG(::kv::base::log::Level::Warn, target, __VA_ARGS__)
#define KV_INFO(target, ...) KV_LOG(::kv::base::log::Level::Info, target, __VA_ARGS__)
#define KV_DEBUG(target, ...) KV_LOG(::kv::base::log::Level::Debug, target, __VA_ARGS__)
