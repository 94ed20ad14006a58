#include "integrations/labels_upload.h"

#include <fmt/format.h>

#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "base/unicode.h"
#include "integrations/saved_settings.h"
#include "integrations/service_address.h"
#include "json/value.h"
#include "privacy/org_restrictions.h"
#include "runtime/http.h"
#include "state/app_state.h"
#include "state/engine_status.h"
#include "store/memory_labels.h"
#include "sync/membership.h"

#ifndef KV_LABELS_URL
#define KV_LABELS_URL ""
#endif

namespace kv::integrations {
namespace {

namespace http = runtime::http;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr std::chrono::seconds kUploadTimeout{60};

}  // namespace

std::string labels_endpoint() {
    const std::string_view built = KV_LABELS_URL;
    const std::string base =
        service_base(kLabelsUrlVariable, acceptable_override(built) ? built : std::string_view());
    return base.empty() ? std::string() : base + std::string(kLabelsPath);
}

std::string relay_unreachable(std::string_view failure) {
    return fmt::format("could not reach Kovalune: {}", failure);
}

Result<uint64_t> send_labels_now(state::AppState& state) {
    std::string tester;
    bool contribute = false;
    bool allowed = true;
    {
        auto settings = base::lock(state.settings);
        tester = std::string(base::trim(settings->testerToken));
        contribute = settings->contributeLabels;
        allowed = privacy::org_restrictions(*settings, sync::membership::current()).trainingUpload;
    }
    if (!allowed) return fail(std::string(kUploadForbidden));
    if (!contribute) return fail(std::string(kContributingOff));
    if (tester.empty()) return fail(std::string(kNoTesterCode));

    const std::vector<store::LabelExamplePair> examples =
        KV_TRY(base::lock(state.store)->labels_export());
    if (examples.empty()) return uint64_t{0};

    json::Value labels = json::Value::array();
    std::vector<int64_t> ids;
    for (const store::LabelExamplePair& pair : examples) {
        labels.push_back(pair.example);
        ids.push_back(pair.memory_id);
    }
    const json::Value body = {
        {"app", "kovalune"}, {"labels", std::move(labels)}, {"version", KV_VERSION}};

    const std::string endpoint = labels_endpoint();
    if (endpoint.empty()) return fail(relay_unreachable(kNoLabelsService));
    http::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.header("Authorization", fmt::format("Bearer {}", tester));
    request.json_body(body.dump());
    request.timeout = kUploadTimeout;
    auto response = http::send(request);
    if (!response) return fail(relay_unreachable(response.error()));
    const long status = response->status();
    if (status >= 400)
        return fail(relay_unreachable(fmt::format("{} answered with status {}", endpoint, status)));
    if (status >= 300) return fail(fmt::format("Kovalune refused the upload ({})", status));

    const int64_t now = base::now_ms();
    if (auto marked = base::lock(state.store)->mark_feedback_sent(ids, now); !marked)
        return fail(std::move(marked.error()));
    (void)change_and_save(state, [now](store::Settings& s) { s.labelsLastSentAt = now; });
    KV_INFO(kLog, "labels: contributed {}", ids.size());
    state::EngineStatus::set_labels_detail(state, ids.size());
    return static_cast<uint64_t>(ids.size());
}

bool labels_upload_tick(state::AppState& state, int64_t now_ms) {
    int64_t last_sent = 0;
    {
        auto settings = base::lock(state.settings);
        if (!settings->contributeLabels) return false;
        if (!privacy::org_restrictions(*settings, sync::membership::current()).trainingUpload)
            return false;
        last_sent = settings->labelsLastSentAt;
    }
    const int64_t now = std::max<int64_t>(now_ms, 0);
    if (base::ms_since(last_sent, now) < kLabelsEveryMs) return false;
    auto sent = send_labels_now(state);
    if (sent) return *sent > 0;
    base::lock(state.engine_status)->labels_detail = sent.error();
    (void)change_and_save(state, [now](store::Settings& s) { s.labelsLastSentAt = now; });
    return false;
}

}  // namespace kv::integrations
