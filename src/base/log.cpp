#include "base/log.h"

#include <atomic>

#include "base/unicode.h"

namespace kv::base::log {
namespace {

std::atomic<Sink*> g_sink{nullptr};
std::atomic<Level> g_max_level{Level::Off};

}  // namespace

bool install_sink(Sink* sink) {
    Sink* expected = nullptr;
    return g_sink.compare_exchange_strong(expected, sink);
}

Sink* exchange_sink(Sink* sink) {
    return g_sink.exchange(sink);
}

void set_max_level(Level level) {
    g_max_level.store(level, std::memory_order_relaxed);
}

Level max_level() {
    return g_max_level.load(std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
    if (level == Level::Off || level > max_level()) return false;
    Sink* sink = g_sink.load(std::memory_order_acquire);
    return sink != nullptr && sink->enabled(level, target);
}

void dispatch(const Record& record) {
    if (record.level == Level::Off || record.level > max_level()) return;
    if (Sink* sink = g_sink.load(std::memory_order_acquire)) sink->write(record);
}

}  // namespace kv::base::log

fmt::format_context::iterator fmt::formatter<kv::base::log::BoundedText>::format(
    const kv::base::log::BoundedText& value, fmt::format_context& ctx) const {
    using kv::base::log::kValueChars;
    std::string_view text = value.text;
    std::size_t chars = 0;
    if (text.size() > kValueChars) {
        chars = kv::base::char_count(text);
        if (chars > kValueChars) text = kv::base::first_chars(text, kValueChars);
    }
    auto out = fmt::formatter<std::string_view>::format(text, ctx);
    if (text.size() == value.text.size()) return out;
    return fmt::format_to(out, "… ({} characters in all)", chars);
}
