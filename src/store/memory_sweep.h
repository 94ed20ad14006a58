// The one-time sweep of the memories already stored for secrets (Store::sweep_sensitive): the
// judgement of the save's secret scan applied to every stored memory, once per database (the
// settings row sensitive_sweep_v2 marks it done; a database swept before titles were judged
// holds only the v1 row and is swept once more). Start-up runs it on the main thread before
// any other thread uses the store.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::store {

inline constexpr std::string_view kSweepMarkerKey = "sensitive_sweep_v2";

struct SweepCounts {
    int64_t removed = 0;       // replaced as a whole by the placeholder
    int64_t redacted = 0;      // secrets cut out in place
    int64_t made_private = 0;  // visibility set to 'private' for a private topic
    bool operator==(const SweepCounts&) const = default;
};

}  // namespace kv::store
