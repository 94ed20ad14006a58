#include "store/capture_policy.h"

namespace kv::store {

const json::Record<CapturePolicy>& CapturePolicy::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(CapturePolicy, orgId),
        KV_JSON_FIELD(CapturePolicy, issuedAt),
        KV_JSON_FIELD(CapturePolicy, requiredApps),
        KV_JSON_FIELD(CapturePolicy, requiredUrlPatterns),
        KV_JSON_FIELD(CapturePolicy, forbiddenApps),
        KV_JSON_FIELD(CapturePolicy, forbiddenUrlPatterns),
        KV_JSON_FIELD(CapturePolicy, note),
        KV_JSON_FIELD(CapturePolicy, allowTrainingUpload),
        KV_JSON_FIELD(CapturePolicy, allowPublicConnectors),
        KV_JSON_FIELD(CapturePolicy, defaultVisibility),
    };
    static const json::Record<CapturePolicy> record("CapturePolicy", fields,
                                                    &CapturePolicy::defaults);
    return record;
}

Result<CapturePolicy> CapturePolicy::from_json_text(std::string_view text) {
    return json::from_text<CapturePolicy>(text);
}

Result<CapturePolicy> CapturePolicy::from_json_value(const json::Value& value) {
    return json::from_value<CapturePolicy>(value);
}

std::string CapturePolicy::serialize() const {
    return json::to_text(*this);
}

std::optional<int> CapturePolicy::field_from_name(std::string_view key) {
    auto index = json_record().find(key);
    if (!index) return std::nullopt;
    return static_cast<int>(*index) + 1;
}

}  // namespace kv::store
