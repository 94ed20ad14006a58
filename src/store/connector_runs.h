// One connector's run record: when it last ran, how many items that run gave, and its error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::store {

struct ConnectorRun {
    int64_t last_run = 0;              // Unix ms at the start of the step that ran it
    int64_t items = 0;                 // 0 when the run failed
    std::optional<std::string> error;  // empty text after a run without error
    bool operator==(const ConnectorRun&) const = default;
};

}  // namespace kv::store
