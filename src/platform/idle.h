// How long the user has not touched keyboard or pointer. On Linux the X server's
// MIT-SCREEN-SAVER extension tells it (platform/linux/x11_idle.cpp), over the calling
// thread's own display connection; `FixedIdle` stands in for it in tests.
//
// Threads: `this_thread_idle()` belongs to the calling thread, like its display connection.
#pragma once

#include <cstdint>
#include <optional>

namespace kv::platform {

class IdleSource {
  public:
    virtual ~IdleSource() = default;
    // Milliseconds since the last input; none when the system does not tell.
    [[nodiscard]] virtual std::optional<uint64_t> idle_ms() = 0;
};

// The calling thread's source: the X server's, or one that never answers without a display.
[[nodiscard]] IdleSource& this_thread_idle();

class FixedIdle final : public IdleSource {
  public:
    explicit FixedIdle(std::optional<uint64_t> ms = 0) : ms(ms) {}
    [[nodiscard]] std::optional<uint64_t> idle_ms() override { return ms; }
    std::optional<uint64_t> ms;
};

}  // namespace kv::platform
