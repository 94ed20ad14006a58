#include "commands/labels_commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/clock.h"
#include "integrations/labels_upload.h"
#include "json/kinds.h"
#include "platform/user_dirs.h"
#include "state/app_state.h"

namespace kv::commands {

void write_json(json::Writer& w, const LabelsStatus& status) {
    w.begin_object();
    json::member(w, "enabled", status.enabled);
    w.key("unsent");
    w.begin_array();
    for (const store::UnsentFeedback& entry : status.unsent) {
        w.begin_array();
        w.integer(entry.id);
        w.string(entry.title);
        w.string(entry.feedback);
        w.end_array();
    }
    w.end_array();
    json::member(w, "lastSentAt", status.last_sent_at);
    json::member(w, "detail", status.detail);
    json::member(w, "endpoint", status.endpoint);
    w.end_object();
}

Result<LabelsStatus> labels_status(state::AppState& state) {
    LabelsStatus status;
    {
        auto settings = base::lock(state.settings);
        status.enabled = settings->contributeLabels;
        status.last_sent_at = settings->labelsLastSentAt;
    }
    status.unsent = KV_TRY(base::lock(state.store)->unsent_feedback());
    status.detail = base::lock(state.engine_status)->labels_detail;
    status.endpoint = integrations::labels_endpoint();
    return status;
}

Status exclude_label(state::AppState& state, int64_t id) {
    const int64_t one[] = {id};
    return base::lock(state.store)->mark_feedback_sent(one, base::now_ms());
}

Result<uint64_t> send_labels_now(state::AppState& state) {
    return integrations::send_labels_now(state);
}

Result<std::string> export_labels(state::AppState& state) {
    const std::string text = KV_TRY(base::lock(state.store)->label_examples());
    const std::optional<std::filesystem::path> desktop =
        platform::user_dir_or_home("DESKTOP", "Desktop");
    if (!desktop) return fail("no home folder");
    const std::filesystem::path path = *desktop / std::string(store::kLabelsFileName);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    if (out) out.close();
    if (!out)
        return fail(fmt::format("could not write {}: {}", path.string(), std::strerror(errno)));
    return path.string();
}

}  // namespace kv::commands
