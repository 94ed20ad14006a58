// The one-time sweep of the memories already stored for secrets (Store::sweep_sensitive): the
// judgement of the save's secret scan applied to every stored memory, once per database (the
// settings row sensitive_sweep_v2 marks it done; a database swept before titles were judged
// holds only the v1 row and is swept once more). Start-up runs it on the main thread before
// any other thread uses the store.
//
// The same for the activities (Store::sweep_activity_texts): their window titles and addresses
// stored before capture cleaned them of secrets are cleaned once by capture's own cleaning,
// which the caller hands in (the store does not know capture's rules), so that a later change
// to that cleaning is what the sweep applies too. The settings row activity_sweep_v1 marks it
// done. Start-up runs it before the memory engine starts, so that no pending activity reaches
// the model with what it held. A sweep that changed rows owes a compaction
// (store/owed_cleanup.h): the old texts stay in the pages rebuilt until then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

inline constexpr std::string_view kSweepMarkerKey = "sensitive_sweep_v2";
inline constexpr std::string_view kActivitySweepMarkerKey = "activity_sweep_v1";

// An activity's window title and address, as stored and as cleaned.
struct ActivityTexts {
    std::string title;
    std::optional<std::string> url;
    bool operator==(const ActivityTexts&) const = default;
};
using ActivityTextCleaner = std::function<ActivityTexts(const ActivityTexts&)>;

struct SweepCounts {
    int64_t removed = 0;       // replaced as a whole by the placeholder
    int64_t redacted = 0;      // secrets cut out in place
    int64_t made_private = 0;  // visibility set to 'private' for a private topic
    bool operator==(const SweepCounts&) const = default;
};

}  // namespace kv::store
