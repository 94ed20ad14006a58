#include "base/log.h"

#include <atomic>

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
