// Schedules that count from a last time (the last check, run, backup or reminder): how long ago
// that time was, with one rule for a last time that lies ahead of the clock. Plain functions
// without state; any thread.
#pragma once

#include <cstdint>

namespace kv::base {

// The milliseconds from `last` to `now`. A last time after `now` (the clock was set back, or the
// stamp was written while the clock ran ahead) answers the largest count, so that whatever waits
// for a spacing after it is due at once: otherwise it would wait until the clock passed the old
// time again, days after a clock that ran days ahead was put right.
[[nodiscard]] int64_t ms_since(int64_t last, int64_t now);

}  // namespace kv::base
