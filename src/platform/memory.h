// The machine's memory, as the program's defaults need it (the default chat model is chosen
// by total physical memory). Linux reads /proc/meminfo (platform/linux/memory_linux.cpp).
// Tests put a `FixedMemory` in place of the system's with `ScopedMemorySource`.
// Safe from any thread; the source is swapped only by tests, before other threads run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::platform {

class MemorySource {
  public:
    virtual ~MemorySource() = default;
    // Total physical memory in bytes, or nothing when the system does not tell.
    [[nodiscard]] virtual std::optional<uint64_t> total_bytes() const = 0;
};

// The system's own memory status.
[[nodiscard]] const MemorySource& system_memory();

// Total physical memory through the current source (the system's, unless a test replaced it).
[[nodiscard]] std::optional<uint64_t> total_memory_bytes();

// The `MemTotal:` line of /proc/meminfo ("MemTotal:  16318532 kB") in bytes; nothing when
// the text has no such line or it does not read.
[[nodiscard]] std::optional<uint64_t> meminfo_total_bytes(std::string_view meminfo);

// Test double: a machine with a given total, or one whose query fails (nullopt).
class FixedMemory final : public MemorySource {
  public:
    explicit FixedMemory(std::optional<uint64_t> total) : total_(total) {}
    [[nodiscard]] std::optional<uint64_t> total_bytes() const override { return total_; }

  private:
    std::optional<uint64_t> total_;
};

// Puts `source` in place of the system's memory for the life of the object.
class ScopedMemorySource {
  public:
    explicit ScopedMemorySource(const MemorySource& source);
    ~ScopedMemorySource();
    ScopedMemorySource(const ScopedMemorySource&) = delete;
    ScopedMemorySource& operator=(const ScopedMemorySource&) = delete;

  private:
    const MemorySource* previous_;
};

}  // namespace kv::platform
