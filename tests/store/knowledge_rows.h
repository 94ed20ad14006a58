// Rows for the knowledge-record tests: a memory or an activity that differs from the fixture's
// defaults in one or two columns.
#pragma once

#include <optional>
#include <string>

#include "support/memory_fixture.h"

namespace kv::testing {

inline MemoryRow titled(std::string title, std::string summary = "A summary") {
    MemoryRow row;
    row.title = std::move(title);
    row.summary = std::move(summary);
    return row;
}

// The model's keep flag and the user's feedback.
inline MemoryRow judged(int64_t keep, std::optional<std::string> feedback) {
    MemoryRow row;
    row.keep = keep;
    row.feedback = std::move(feedback);
    return row;
}

inline ActivityRow window(std::string title) {
    ActivityRow row;
    row.window_title = std::move(title);
    return row;
}

inline ActivityRow starting(int64_t at) {
    ActivityRow row;
    row.started_at = at;
    row.ended_at = at + 60'000;
    return row;
}

}  // namespace kv::testing
