// Linux memory status: /proc/meminfo, which reports the memory the kernel manages (a little
// under what is installed, as the Windows memory status also does).
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/memory.h"

namespace kv::platform {
namespace {

class ProcMeminfo final : public MemorySource {
  public:
    [[nodiscard]] std::optional<uint64_t> total_bytes() const override {
        std::ifstream file("/proc/meminfo");
        if (!file) return std::nullopt;
        std::ostringstream text;
        text << file.rdbuf();
        return meminfo_total_bytes(text.str());
    }
};

// A test's stand-in, when one is in place.
std::atomic<const MemorySource*> g_source{nullptr};

}  // namespace

const MemorySource& system_memory() {
    static const ProcMeminfo source;
    return source;
}

std::optional<uint64_t> total_memory_bytes() {
    const MemorySource* source = g_source.load();
    return (source ? *source : system_memory()).total_bytes();
}

std::optional<uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    constexpr std::string_view kLabel = "MemTotal:";
    size_t at = 0;
    while (at < meminfo.size()) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(kLabel)) continue;
        line.remove_prefix(kLabel.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        uint64_t kib = 0;
        auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc() || rest == line.data()) return std::nullopt;
        std::string_view unit(rest, static_cast<size_t>(line.data() + line.size() - rest));
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
        // The kernel writes kB and means KiB.
        if (unit != "kB" || kib > UINT64_MAX / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

ScopedMemorySource::ScopedMemorySource(const MemorySource& source)
    : previous_(g_source.exchange(&source)) {}

ScopedMemorySource::~ScopedMemorySource() {
    g_source.store(previous_);
}

}  // namespace kv::platform
