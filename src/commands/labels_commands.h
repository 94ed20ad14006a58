// The labels panel of the Settings page: what would be sent, keeping one memory out, sending
// now and exporting the labelled examples to a file. Asynchronous commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "store/memory_labels.h"

namespace kv::commands {

// The answer of `labels_status`.
struct LabelsStatus {
    bool enabled = false;                       // the Settings' contributeLabels
    std::vector<store::UnsentFeedback> unsent;  // by memory id
    int64_t last_sent_at = 0;
    std::string detail;    // the engine status's labelsDetail
    std::string endpoint;  // where labels are sent; empty when this build has no service
    bool operator==(const LabelsStatus&) const = default;
};

// {"enabled", "unsent": [[id, title, feedback], ...], "lastSentAt", "detail", "endpoint"}.
void write_json(json::Writer& w, const LabelsStatus& status);

[[nodiscard]] Result<LabelsStatus> labels_status(state::AppState& state);

// Marks the memory's feedback as sent, so that it is never uploaded; an unknown id is no error.
[[nodiscard]] Status exclude_label(state::AppState& state, int64_t id);

// How many labels were sent (0 when none waited).
[[nodiscard]] Result<uint64_t> send_labels_now(state::AppState& state);

// Writes every labelled example as JSON lines to "kovalune-labels.jsonl" in the Desktop
// folder (replacing an older file); answers the file's path.
[[nodiscard]] Result<std::string> export_labels(state::AppState& state);

}  // namespace kv::commands
