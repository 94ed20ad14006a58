// The capture loop's sources over doubles of the desktop, for the benchmarks that run capture
// cycles without a display: the scripted windows and accessibility tree, a fixed idle time, a
// machine on mains power outside any organisation, and the benchmark's own clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture_loop.h"
#include "platform/accessibility.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"

namespace kv::bench {

struct CaptureDoubles {
    platform::ScriptedDesktop desktop;
    platform::ScriptedAccessibility accessibility;
    platform::ScriptedTree tree;
    platform::FixedIdle idle{0};
    int64_t now = 1'700'000'000'000;

    CaptureDoubles() { accessibility.tree = &tree; }
    CaptureDoubles(const CaptureDoubles&) = delete;
    CaptureDoubles& operator=(const CaptureDoubles&) = delete;

    // The sources read these doubles (and `now`) for as long as they live.
    capture::LoopSources sources(uint64_t total_memory) {
        capture::LoopSources s;
        s.total_memory = [total_memory] { return std::optional<uint64_t>(total_memory); };
        s.ac_line = [] { return platform::AcLine::Online; };
        s.idle = [this] { return &idle; };
        s.desktop = [this]() -> platform::DesktopWindows* { return &desktop; };
        s.accessibility = &accessibility;
        s.org_member = [] { return false; };
        s.fingerprint = [] { return std::string("1-1"); };
        s.now_ms = [this] { return now; };
        return s;
    }
};

}  // namespace kv::bench
